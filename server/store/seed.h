// The seed jokes file: UTF-8 text, one joke per block, blocks separated by a
// line holding only "%"; lines starting with "#" are comments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace jokeserver {

// Returns the jokes of the file, normalised, without empty blocks.
std::vector<std::string> ParseSeedJokes(std::string_view fileText);

}  // namespace jokeserver

#include "server/store/joke_store.h"

namespace jokeserver {

// Returns the rows to store for the jokes of the seed file.
std::vector<NewJoke> SeedRows(std::string_view fileText, int64_t now);

}  // namespace jokeserver
