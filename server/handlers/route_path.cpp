/*
 * Matches request paths against route patterns by cutting both into segments in step, and reads
 * ids from single segments. Parameter names and values are views, not copies, so the pattern and
 * the path must outlive the parameters taken from them.
 */
#include "server/handlers/route_path.h"

#include <charconv>

#include "server/http/request_target.h"

namespace jokeserver {
namespace {

// Splits off the first segment of a path that starts with '/'.
std::string_view NextSegment(std::string_view& rest) {
    rest.remove_prefix(1);
    size_t end = rest.find('/');
    std::string_view segment = rest.substr(0, end);
    // Leaves the rest empty or starting with '/', ready for the next call: "/a/b" gives "a" and
    // leaves "/b", while "/a/" gives "a" and then an empty segment.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    return segment;
}

bool IsParameter(std::string_view segment) {
    // A bare "{}" is too short and compares as fixed text.
    return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

}  // namespace

std::string_view PathParameters::Get(std::string_view name) const {
    for (size_t i = 0; i < count_; ++i) {
        if (parameters_[i].name == name) return parameters_[i].value;
    }
    return {};
}

bool PathParameters::Add(std::string_view name, std::string_view value) {
    if (count_ == kMax) return false;
    parameters_[count_++] = {name, value};
    return true;
}

bool MatchRoutePath(std::string_view pattern, std::string_view path, PathCase pathCase,
                    PathParameters& parameters) {
    // Rows without parameters compare whole, as they always did.
    if (pattern.find('{') == std::string_view::npos) {
        bool same = pathCase == PathCase::Any ? EqualsIgnoringCase(pattern, path) : pattern == path;
        if (same) parameters = {};
        return same;
    }
    if (!path.starts_with('/')) return false;
    PathParameters found;
    while (!pattern.empty() && !path.empty()) {
        std::string_view want = NextSegment(pattern);
        std::string_view have = NextSegment(path);
        if (IsParameter(want)) {
            if (have.empty() || !found.Add(want.substr(1, want.size() - 2), have)) return false;
        } else if (pathCase == PathCase::Any ? !EqualsIgnoringCase(want, have) : want != have) {
            return false;
        }
    }
    // One side still has segments: "/jokes/{id}" against "/jokes/42/qr" leaves "/qr". On a
    // mismatch the caller's parameters stay untouched.
    if (!pattern.empty() || !path.empty()) return false;
    parameters = found;
    return true;
}

std::optional<int64_t> ParseIdSegment(std::string_view segment) {
    if (segment.empty() || (segment.size() > 1 && segment.front() == '0')) return std::nullopt;
    int64_t id = 0;
    // A value beyond int64 sets the error, and "42x" stops at the x, before the segment's end.
    auto [end, error] = std::from_chars(segment.data(), segment.data() + segment.size(), id);
    // from_chars takes a '-' too: a negative id is not an id's spelling.
    if (error != std::errc() || end != segment.data() + segment.size() || segment.front() == '-') {
        return std::nullopt;
    }
    return id;
}

}  // namespace jokeserver
