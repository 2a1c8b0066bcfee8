/*
 * Builds the JSON bodies of the API's answers from jokes and categories the caller has already
 * loaded. Two helpers shape one category and one joke, and the single-joke and page answers share
 * the joke helper, so a joke looks the same in both. Keys come out in the order they are assigned,
 * because ordered_json keeps insertion order; moving an assignment changes the bytes, and with
 * them any entity tag derived from the body. No state is kept between calls.
 */
#include "server/api/joke_json.h"

#include <algorithm>
#include <ctime>
#include <nlohmann/json.hpp>

namespace jokeserver {
namespace {

using Json = nlohmann::ordered_json;

Json CategoryObject(const Category& category) {
    Json json;
    json["id"] = category.id;
    json["slug"] = category.slug;
    json["name"] = category.name;
    return json;
}

Json JokeObject(int64_t id, std::string_view text, std::string_view author,
                const std::vector<int64_t>& categoryIds, int64_t approvedAt,
                std::span<const Category> categories) {
    std::string idText = std::to_string(id);
    Json json;
    json["id"] = id;
    json["text"] = text;
    json["author"] = author;
    // Starts as an array so that a joke without categories gives [] and not null.
    Json named = Json::array();
    for (int64_t categoryId : categoryIds) {
        // Categories keep the order of the joke's own ids. An id missing from `categories` is left
        // out without an error, so the caller must pass the whole list.
        auto found = std::find_if(categories.begin(), categories.end(),
                                  [&](const Category& c) { return c.id == categoryId; });
        if (found != categories.end()) named.push_back(CategoryObject(*found));
    }
    json["categories"] = std::move(named);
    // The seed jokes were never moderated: no time to give.
    json["approvedAt"] = approvedAt > 0 ? Json(Rfc3339(approvedAt)) : Json(nullptr);
    // Relative: behind a proxy only the client knows the address it used.
    json["links"] = {{"self", "/api/v1/jokes/" + idText},
                     {"page", "/j/" + idText},
                     {"qrSvg", "/j/" + idText + "/qr.svg"},
                     {"qrPng", "/j/" + idText + "/qr.png"}};
    return json;
}

}  // namespace

std::string Rfc3339(int64_t unixSeconds) {
    std::time_t time = static_cast<std::time_t>(unixSeconds);
    std::tm utc{};
    // The caller-supplied struct keeps this usable from several threads at once, which plain
    // gmtime is not. For example, 1710043200 gives "2024-03-10T04:00:00Z".
    gmtime_r(&time, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// dump() throws when a string isn't valid UTF-8, so the stored text must be.
std::string JokeJson(const ServedJoke& joke, std::span<const Category> categories) {
    return JokeObject(joke.id, joke.text, joke.author, joke.categories, joke.decidedAt, categories)
        .dump();
}

std::string JokePageJson(const JokePage& page, std::span<const Category> categories) {
    Json jokes = Json::array();
    for (const StoredJoke& joke : page.jokes) {
        jokes.push_back(JokeObject(joke.id, joke.text, joke.author, joke.categories, joke.decidedAt,
                                   categories));
    }
    Json json;
    json["jokes"] = std::move(jokes);
    // An empty cursor marks the last page and is written as null.
    json["next"] = page.next.empty() ? Json(nullptr) : Json(page.next);
    return json.dump();
}

std::string CategoriesJson(std::span<const Category> categories) {
    Json list = Json::array();
    for (const Category& category : categories) list.push_back(CategoryObject(category));
    Json json;
    json["categories"] = std::move(list);
    return json.dump();
}

std::string PublishTokenJson(std::string_view token, long expiresInSeconds) {
    Json json;
    json["token"] = token;
    json["expiresIn"] = expiresInSeconds;
    return json.dump();
}

std::string PendingJokeJson(int64_t id) {
    Json json;
    json["id"] = id;
    json["status"] = "pending";
    return json.dump();
}

}  // namespace jokeserver
