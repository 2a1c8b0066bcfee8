/*
 * Turns the seed text into rows for the store. ParseSeedBlocks walks the text line by line and
 * gathers each block's joke and slugs; the other functions build on its result, so they share its
 * order and its skipping of empty jokes. Nothing is kept between calls.
 */
#include "server/store/seed.h"

#include "server/text/joke_text.h"

namespace jokeserver {
namespace {

// The words of an "@" line.
std::vector<std::string> Slugs(std::string_view line) {
    std::vector<std::string> slugs;
    size_t start = 0;
    while (start < line.size()) {
        size_t end = line.find(' ', start);
        if (end == std::string_view::npos) end = line.size();
        // Skips the empty words that leading or repeated spaces give: " school  cold" yields
        // "school" and "cold".
        if (end > start) slugs.emplace_back(line.substr(start, end - start));
        start = end + 1;
    }
    return slugs;
}

}  // namespace

std::vector<SeedBlock> ParseSeedBlocks(std::string_view fileText) {
    std::vector<SeedBlock> blocks;
    std::string block;
    std::vector<std::string> slugs;
    // A block whose joke normalises to nothing is dropped with its slugs, so they never pass to
    // the next block.
    auto finishBlock = [&] {
        std::string joke = NormalizeJokeText(block);
        if (!joke.empty()) blocks.push_back({std::move(joke), std::move(slugs)});
        block.clear();
        slugs.clear();
    };
    while (!fileText.empty()) {
        size_t end = fileText.find('\n');
        std::string_view line = fileText.substr(0, end);
        fileText = end == std::string_view::npos ? std::string_view() : fileText.substr(end + 1);
        // Goes before the comparison with "%", which is exact, so files with CRLF line ends split
        // too.
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line == "%") {
            finishBlock();
        } else if (line.starts_with('@')) {
            // Slugs add up over several "@" lines, wherever they stand in the block.
            for (std::string& slug : Slugs(line.substr(1))) slugs.push_back(std::move(slug));
        } else if (!line.starts_with('#')) {
            block.append(line).append("\n");
        }
    }
    // The last block needs no "%" after it.
    finishBlock();
    return blocks;
}

std::vector<std::string> ParseSeedJokes(std::string_view fileText) {
    std::vector<std::string> jokes;
    for (SeedBlock& block : ParseSeedBlocks(fileText)) jokes.push_back(std::move(block.text));
    return jokes;
}

std::vector<NewJoke> SeedRows(std::string_view fileText, int64_t now) {
    std::vector<NewJoke> rows;
    for (SeedJoke& seed : SeedJokes(fileText, now)) rows.push_back(std::move(seed.joke));
    return rows;
}

std::vector<SeedJoke> SeedJokes(std::string_view fileText, int64_t now) {
    std::vector<SeedJoke> jokes;
    for (SeedBlock& block : ParseSeedBlocks(fileText)) {
        SeedJoke seed;
        // The key is taken before the text is moved out of the block.
        seed.joke.dedupKey = DuplicateKey(block.text);
        seed.joke.text = std::move(block.text);
        seed.joke.submittedAt = now;
        seed.categorySlugs = std::move(block.categorySlugs);
        jokes.push_back(std::move(seed));
    }
    return jokes;
}

}  // namespace jokeserver
