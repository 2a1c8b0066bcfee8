// The characters of a token (RFC 9110): field names, transfer codings and
// their parameters, chunk extensions.
#pragma once

#include <string_view>

namespace jokeserver {

inline bool IsTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace jokeserver
