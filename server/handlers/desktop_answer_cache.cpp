#include "server/handlers/desktop_answer_cache.h"

#include <string>

namespace jokeserver {

std::shared_ptr<const Response> DesktopAnswerCache::Joke(
    const std::shared_ptr<const ServedJoke>& joke) {
    {
        std::lock_guard lock(mutex_);
        auto found = answers_.find(joke->id);
        // A live object is never at the address of another live one: the
        // same address while the entry's joke lives means the same joke.
        if (found != answers_.end() && found->second.joke.lock() == joke) {
            return found->second.answer;
        }
    }
    std::string id = std::to_string(joke->id);
    // A copy of the body: sharing the joke's own would keep every joke a
    // reload replaced alive for as long as its entry stays.
    auto answer = std::make_shared<const Response>(
        MakeResponse(200, "text/plain; charset=GBK", joke->gbk,
                     {{"Cache-Control", "no-store"}, {"X-Joke-Id", id}}));
    std::lock_guard lock(mutex_);
    answers_[joke->id] = Entry{joke, answer};
    return answer;
}

}  // namespace jokeserver
