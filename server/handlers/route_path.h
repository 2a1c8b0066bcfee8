// Paths of the route table with parameters: the row "/api/v1/jokes/{id}"
// matches "/api/v1/jokes/42" and names "42" its id.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace jokeserver {

// How the fixed parts of a row's path compare with the request's.
enum class PathCase {
    // As a Windows web server compares them: the desktop program's addresses
    // (.asp pages) come from one, and a link spelled in another case must
    // still reach its page.
    Any,
    // Byte for byte, as URLs are meant to be compared: one address per resource.
    Exact,
};

// The parameters a path matched, as sent (still percent-encoded).
class PathParameters {
public:
    static constexpr size_t kMax = 4;

    // Returns the value of the parameter `name`, or an empty view when the row has none.
    std::string_view Get(std::string_view name) const;
    bool Add(std::string_view name, std::string_view value);

private:
    struct Parameter {
        std::string_view name;
        std::string_view value;
    };
    std::array<Parameter, kMax> parameters_{};
    size_t count_ = 0;
};

// Returns whether `path` matches the row path `pattern`, segment by segment: a
// segment "{name}" matches any segment that is not empty, the others compare
// as `pathCase` says. The views in `parameters` point into `pattern` and `path`.
bool MatchRoutePath(std::string_view pattern, std::string_view path, PathCase pathCase,
                    PathParameters& parameters);

// Returns the id a path segment names, or nullopt when it is not an id's one
// spelling: decimal digits only, no sign, no leading zero, no percent-encoding,
// within int64. A single spelling per id keeps one address (and one cache
// entry) per joke; "0" is well formed and names no joke.
std::optional<int64_t> ParseIdSegment(std::string_view segment);

}  // namespace jokeserver
