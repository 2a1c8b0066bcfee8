// The one place where outcomes and store errors become HTTP status codes and
// the message the publish page shows.
#pragma once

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
HttpOutcome MapStoreError(StoreErrorKind kind);

// Logs a storage failure met while serving `client`; while the database is
// away, a line every ten seconds sums up the rest.
void LogStoreError(std::string_view client, std::string_view what);

}  // namespace jokeserver
