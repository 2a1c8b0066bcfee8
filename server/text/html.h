// HTML escaping for every piece of text a page shows.
#pragma once

#include <string>
#include <string_view>

namespace jokeserver {

// Returns the text with & < > " ' replaced by character references, safe in
// element content and in quoted attribute values.
std::string EscapeHtml(std::string_view text);

}  // namespace jokeserver
