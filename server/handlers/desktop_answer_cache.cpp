#include "server/handlers/desktop_answer_cache.h"

#include <string>

namespace jokeserver {

std::shared_ptr<const Response> DesktopAnswerCache::Joke(
    const std::shared_ptr<const ServedJoke>& joke) {
    return answers_.Get(joke, [&joke] {
        // A copy of the body: sharing the joke's own would keep every joke a
        // reload replaced alive for as long as its entry stays.
        return std::make_shared<const Response>(
            MakeResponse(200, "text/plain; charset=GBK", joke->gbk,
                         {{"Cache-Control", "no-store"}, {"X-Joke-Id", std::to_string(joke->id)}}));
    });
}

}  // namespace jokeserver
