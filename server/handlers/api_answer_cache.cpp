#include "server/handlers/api_answer_cache.h"

#include "server/api/cross_origin.h"
#include "server/api/entity_tag.h"
#include "server/api/joke_json.h"

namespace jokeserver {
namespace {

constexpr std::string_view kJson = "application/json";

std::shared_ptr<const Response> JsonAnswer(const JsonBody& json, std::string_view cacheControl) {
    std::vector<Header> headers{{"Cache-Control", cacheControl}, {"ETag", json.etag}};
    AddCrossOriginHeaders(headers);
    return std::make_shared<const Response>(MakeResponse(200, kJson, json.body, headers));
}

JsonBody MakeJsonBody(std::string text) {
    JsonBody json;
    json.etag = EntityTagOf(text);
    json.body = std::make_shared<const std::string>(std::move(text));
    return json;
}

}  // namespace

std::shared_ptr<const CachedJoke> ApiAnswerCache::Joke(
    const std::shared_ptr<const ServedJoke>& joke) {
    {
        std::lock_guard lock(mutex_);
        auto found = jokeAnswers_.find(joke->id);
        // A live object is never at the address of another live one: the
        // same address while the entry's joke lives means the same joke.
        if (found != jokeAnswers_.end() && found->second.joke.lock() == joke) {
            return found->second.answers;
        }
    }
    std::vector<Category> categories = jokes_.Categories();
    auto answers = std::make_shared<CachedJoke>();
    answers->json = MakeJsonBody(JokeJson(*joke, categories));
    answers->asRandom = JsonAnswer(answers->json, "no-store");
    answers->asById = JsonAnswer(answers->json, kJokeByIdCaching);
    std::lock_guard lock(mutex_);
    jokeAnswers_[joke->id] = Entry{joke, answers};
    return answers;
}

JsonBody ApiAnswerCache::Categories() {
    std::vector<Category> categories = jokes_.Categories();
    std::lock_guard lock(mutex_);
    if (!categoriesJson_.body || categories != categories_) {
        categoriesJson_ = MakeJsonBody(CategoriesJson(categories));
        categories_ = std::move(categories);
    }
    return categoriesJson_;
}

}  // namespace jokeserver
