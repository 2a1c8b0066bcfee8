// Answers made once a joke rather than once a request, kept by joke id. A
// reload of the approved set makes new joke objects, so an answer made for an
// older object is made again.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "server/jokes/joke_service.h"

namespace jokeserver {

template <typename Answer>
class PerJokeCache {
public:
    // Returns the joke's answer, made by `make()` when there is none for this
    // joke object yet. Two requests at once may both make it; either is kept.
    template <typename Make>
    std::shared_ptr<const Answer> Get(const std::shared_ptr<const ServedJoke>& joke, Make make) {
        {
            std::lock_guard lock(mutex_);
            auto found = answers_.find(joke->id);
            // A live object is never at the address of another live one: the
            // same address while the entry's joke lives means the same joke.
            if (found != answers_.end() && found->second.joke.lock() == joke) {
                return found->second.answer;
            }
        }
        std::shared_ptr<const Answer> answer = make();
        std::lock_guard lock(mutex_);
        answers_[joke->id] = Entry{joke, answer};
        return answer;
    }

private:
    struct Entry {
        std::weak_ptr<const ServedJoke> joke;
        std::shared_ptr<const Answer> answer;
    };

    std::mutex mutex_;
    std::unordered_map<int64_t, Entry> answers_;
};

}  // namespace jokeserver
