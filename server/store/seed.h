// The seed jokes file: UTF-8 text, one joke per block, blocks separated by a
// line holding only "%"; lines starting with "#" are comments; a line
// starting with "@" names the block's categories by slug ("@ school cold").
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "server/store/joke_store.h"

namespace jokeserver {

struct SeedBlock {
    std::string text;  // normalised
    std::vector<std::string> categorySlugs;
};

// Returns the blocks of the file, their jokes normalised, without empty jokes.
std::vector<SeedBlock> ParseSeedBlocks(std::string_view fileText);

// Returns the jokes of the file, normalised, without empty blocks.
std::vector<std::string> ParseSeedJokes(std::string_view fileText);

// Returns the rows to store for the jokes of the seed file.
std::vector<NewJoke> SeedRows(std::string_view fileText, int64_t now);

// The same with each joke's categories.
std::vector<SeedJoke> SeedJokes(std::string_view fileText, int64_t now);

}  // namespace jokeserver
