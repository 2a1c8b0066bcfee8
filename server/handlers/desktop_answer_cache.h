// The desktop program's joke answers (its random joke and joke of the day),
// made once a joke rather than once a request: the same head and the shared
// GBK body every time that joke is sent.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "server/http/http_response.h"
#include "server/jokes/joke_service.h"

namespace jokeserver {

class DesktopAnswerCache {
public:
    // Returns the joke's answer. A reload of the approved set makes new joke
    // objects, so an answer made for an older object is made again.
    std::shared_ptr<const Response> Joke(const std::shared_ptr<const ServedJoke>& joke);

private:
    struct Entry {
        std::weak_ptr<const ServedJoke> joke;
        std::shared_ptr<const Response> answer;
    };

    std::mutex mutex_;
    std::unordered_map<int64_t, Entry> answers_;
};

}  // namespace jokeserver
