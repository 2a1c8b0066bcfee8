// The one place where outcomes and store errors become HTTP status codes and
// the message the publish page shows.
#pragma once

#include <string>
#include <string_view>
#include "server/publish/submission_service.h"
#include "server/store/joke_store.h"

namespace jokeserver {

struct HttpOutcome {
    unsigned status;
    std::string_view message;        // UTF-8, for the page; empty when there is nothing to say
    unsigned retryAfterSeconds = 0;  // sent as Retry-After when not 0
};

HttpOutcome MapSubmitOutcome(SubmitOutcome outcome);
// The NotGbk message naming the character: its code point and the character itself.
std::string NotGbkMessage(char32_t character);
HttpOutcome MapStoreError(StoreErrorKind kind);

}  // namespace jokeserver
