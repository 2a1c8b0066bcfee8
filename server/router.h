// The handler layer: picks the route for a request and turns service results
// and errors into responses.
#pragma once

#include <memory>

#include "server/http/event_summary.h"
#include "server/http/http_request.h"
#include "server/http/http_response.h"
#include "server/jokes/joke_service.h"
#include "server/pages/pages.h"
#include "server/publish/client_address.h"
#include "server/publish/submission_service.h"

namespace jokeserver {

class Router {
public:
    Router(JokeService& jokes, SubmissionService& submissions, UpdateSettings update,
           TrustedProxies proxies = {});

    // Returns the answer to the request; never throws.
    std::shared_ptr<const Response> Handle(const Request& request);

    // Returns whether handling may wait on the database, so the server runs it
    // away from the threads that serve jokes.
    static bool MayBlock(const Request& request);

private:
    std::shared_ptr<const Response> Route(const Request& request);
    std::shared_ptr<const Response> JokeAnswer(std::shared_ptr<const ServedJoke> joke);

    JokeService& jokes_;
    SubmissionService& submissions_;
    UpdateSettings update_;
    TrustedProxies proxies_;
    // Storage failures: while the database is away, one line per 10 s sums them up.
    EventSummary storeErrors_{"storage error", std::chrono::seconds(10)};
};

}  // namespace jokeserver
