#include "server/store/seed.h"

#include "server/text/joke_text.h"

namespace jokeserver {

std::vector<std::string> ParseSeedJokes(std::string_view fileText) {
    std::vector<std::string> jokes;
    std::string block;
    auto finishBlock = [&] {
        std::string joke = NormalizeJokeText(block);
        if (!joke.empty()) jokes.push_back(std::move(joke));
        block.clear();
    };
    while (!fileText.empty()) {
        size_t end = fileText.find('\n');
        std::string_view line = fileText.substr(0, end);
        fileText = end == std::string_view::npos ? std::string_view() : fileText.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line == "%") {
            finishBlock();
        } else if (!line.starts_with('#')) {
            block.append(line).append("\n");
        }
    }
    finishBlock();
    return jokes;
}

}  // namespace jokeserver

namespace jokeserver {

std::vector<NewJoke> SeedRows(std::string_view fileText, int64_t now) {
    std::vector<NewJoke> rows;
    for (std::string& joke : ParseSeedJokes(fileText)) {
        NewJoke row;
        row.dedupKey = DuplicateKey(joke);
        row.text = std::move(joke);
        row.submittedAt = now;
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace jokeserver
