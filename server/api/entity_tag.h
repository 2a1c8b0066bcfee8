// Entity tags for the API's answers: derived from the bytes of the body, so
// every instance serving the same answer gives it the same tag, and a client
// asking again with If-None-Match gets 304 until the answer changes.
#pragma once

#include <string>
#include <string_view>

namespace jokeserver {

// Returns a strong tag ("\"…\"", 16 hex digits) of the body.
std::string EntityTagOf(std::string_view body);

// Returns whether If-None-Match (a list of tags, or "*") names the tag; weak
// tags compare by their opaque part, as RFC 9110 has it for If-None-Match.
bool NoneMatchNames(std::string_view ifNoneMatch, std::string_view tag);

}  // namespace jokeserver
