// The one place where outcomes and store errors become HTTP status codes and
// the message the publish page shows.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "server/handlers/handler_events.h"
#include "server/http/event_summary.h"
#include "server/publish/submission_service.h"
#include "server/store/joke_store.h"

namespace jokeserver {

struct HttpOutcome {
    unsigned status;
    std::string_view message;        // UTF-8, for the page; empty when there is nothing to say
    unsigned retryAfterSeconds = 0;  // sent as Retry-After when not 0
};

HttpOutcome MapSubmitOutcome(SubmitOutcome outcome);
PostResult PostResultOf(SubmitOutcome outcome);
// The NotGbk message naming the character: its code point and the character itself.
std::string NotGbkMessage(char32_t character);
HttpOutcome MapStoreError(StoreErrorKind kind);

// Where every store error a handler catches goes: counted, logged (one line per
// interval while the database is away, a duplicate not at all) and mapped.
class StoreErrorLog {
public:
    explicit StoreErrorLog(HandlerEvents* events,
                           std::chrono::milliseconds interval = std::chrono::seconds(10));
    // client: the key of the client whose request failed (ClientKey).
    HttpOutcome Record(const StoreError& error, std::string_view client, std::string_view doing);

private:
    HandlerEvents* events_;
    EventSummary log_;
};

}  // namespace jokeserver
