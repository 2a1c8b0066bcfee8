/*
 * Turns jokes and the category list into JSON and keeps the result for later requests. A joke's
 * two ready answers share one body and one tag and differ in Cache-Control alone. The category
 * JSON is rebuilt, under the mutex, when the current list differs from the one it was made from.
 */
#include "server/handlers/api_answer_cache.h"

#include <utility>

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
    // The tag is taken first, because the next line moves the text away.
    json.etag = EntityTagOf(text);
    json.body = std::make_shared<const std::string>(std::move(text));
    return json;
}

}  // namespace

std::shared_ptr<const CachedJoke> ApiAnswerCache::Joke(
    const std::shared_ptr<const ServedJoke>& joke) {
    return jokeAnswers_.Get(joke, [this, &joke] {
        std::vector<Category> categories = jokes_.Categories();
        auto answers = std::make_shared<CachedJoke>();
        answers->json = MakeJsonBody(JokeJson(*joke, categories));
        answers->asRandom = JsonAnswer(answers->json, "no-store");
        answers->asById = JsonAnswer(answers->json, kJokeByIdCaching);
        return std::shared_ptr<const CachedJoke>(std::move(answers));
    });
}

JsonBody ApiAnswerCache::Categories() {
    std::vector<Category> categories = jokes_.Categories();
    std::lock_guard lock(mutex_);
    // The body is tested too: before the first build, an empty list would equal the empty
    // categories_ and no JSON would ever be made.
    if (!categoriesJson_.body || categories != categories_) {
        categoriesJson_ = MakeJsonBody(CategoriesJson(categories));
        categories_ = std::move(categories);
    }
    return categoriesJson_;
}

}  // namespace jokeserver
