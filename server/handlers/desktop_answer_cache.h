// The desktop program's joke answers (its random joke and joke of the day),
// made once a joke rather than once a request: the same head and the shared
// GBK body every time that joke is sent.
#pragma once

#include <memory>

#include "server/handlers/per_joke_cache.h"
#include "server/http/http_response.h"
#include "server/jokes/joke_service.h"

namespace jokeserver {

class DesktopAnswerCache {
public:
    // Returns the joke's answer.
    std::shared_ptr<const Response> Joke(const std::shared_ptr<const ServedJoke>& joke);

private:
    PerJokeCache<Response> answers_;
};

}  // namespace jokeserver
