// The request target of an HTTP request line, split into path and query.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace jokeserver {

struct RequestTarget {
    std::string path;   // still percent-encoded, as sent
    std::string query;  // without the '?'
};

// Path and query of a request target as views into it.
struct RequestTargetParts {
    std::string_view path;
    std::string_view query;
};

// Returns path and query of an origin-form ("/a?b") or absolute-form
// ("http://host:port/a?b", as sent through a proxy) target, or nullopt when the
// target is neither or carries a fragment, a space or a control character.
std::optional<RequestTarget> ParseRequestTarget(std::string_view target);
// The same without copying: what a request does before its handler (is it
// one that waits on the database?) needs only a look at the path.
std::optional<RequestTargetParts> SplitRequestTarget(std::string_view target);

// Returns whether two ASCII texts are equal ignoring case (IIS paths are case-insensitive).
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace jokeserver
