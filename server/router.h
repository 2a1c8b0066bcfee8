// The handler layer: picks the route for a request and turns service results
// and errors into responses.
#pragma once

#include <memory>

#include "server/http_request.h"
#include "server/http_response.h"
#include "server/joke_service.h"
#include "server/pages.h"
#include "server/submission_service.h"

namespace jokeserver {

class Router {
public:
    Router(JokeService& jokes, SubmissionService& submissions, UpdateSettings update);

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
};

// The publish page and the posts it sends (publish_handler.cpp).
Response PublishForm(SubmissionService& submissions, std::string_view v);
Response PublishPost(SubmissionService& submissions, const Request& request, std::string_view v);

}  // namespace jokeserver
