#pragma once

#include <iostream>
#include <string>

namespace jokeserver {

// Writes one line to stderr in a single write, so lines of several threads do not mix.
inline void LogServerLine(const std::string& text) {
    std::cerr << ("jokeserver: " + text + "\n");
}

}  // namespace jokeserver
