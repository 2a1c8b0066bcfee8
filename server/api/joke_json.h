// Jokes and categories as the API writes them (UTF-8 JSON).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "server/jokes/joke_service.h"
#include "server/store/joke_store.h"

namespace jokeserver {

// A joke: id, text, author, categories (id, slug, name), approvedAt (RFC 3339
// UTC, null for the seed jokes) and links to itself, its page and its QR codes.
// `categories`: all categories, to name the joke's by.
std::string JokeJson(const ServedJoke& joke, std::span<const Category> categories);

// A page of a list or a search: {"jokes": [...], "next": cursor or null}.
std::string JokePageJson(const JokePage& page, std::span<const Category> categories);

// {"categories": [{"id", "slug", "name"}...]}.
std::string CategoriesJson(std::span<const Category> categories);

// {"token": "...", "expiresIn": seconds}.
std::string PublishTokenJson(std::string_view token, long expiresInSeconds);

// {"id": n, "status": "pending"}.
std::string PendingJokeJson(int64_t id);

// Returns the time as RFC 3339 in UTC ("2024-03-10T04:00:00Z").
std::string Rfc3339(int64_t unixSeconds);

}  // namespace jokeserver
