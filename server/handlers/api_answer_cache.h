// The API's answers that stay the same while the approved set does, serialised
// once: a joke's JSON (with its tag, and its whole answers as the random and
// the by-id routes send them), and the categories.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/handlers/per_joke_cache.h"
#include "server/http/http_response.h"
#include "server/jokes/joke_service.h"

namespace jokeserver {

struct JsonBody {
    std::shared_ptr<const std::string> body;
    std::string etag;
};

struct CachedJoke {
    JsonBody json;
    std::shared_ptr<const Response> asRandom;  // no-store
    std::shared_ptr<const Response> asById;    // cacheable for a while
};

class ApiAnswerCache {
public:
    explicit ApiAnswerCache(JokeService& jokes) : jokes_(jokes) {}

    // Returns the joke's answers.
    std::shared_ptr<const CachedJoke> Joke(const std::shared_ptr<const ServedJoke>& joke);
    JsonBody Categories();

private:
    JokeService& jokes_;
    PerJokeCache<CachedJoke> jokeAnswers_;
    std::mutex mutex_;  // for the categories
    std::vector<Category> categories_;
    JsonBody categoriesJson_;
};

// A joke by id: its text never changes, but moderation may take it back or
// change its categories; that shows within five minutes.
inline constexpr std::string_view kJokeByIdCaching = "public, max-age=300";

}  // namespace jokeserver
