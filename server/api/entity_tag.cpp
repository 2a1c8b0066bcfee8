#include "server/api/entity_tag.h"

#include <cstdint>
#include <cstdio>

namespace jokeserver {
namespace {

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

std::string_view WithoutWeakPrefix(std::string_view tag) {
    if (tag.starts_with("W/")) tag.remove_prefix(2);
    return tag;
}

}  // namespace

std::string EntityTagOf(std::string_view body) {
    // FNV-1a: the same in every build and on every instance (std::hash is not).
    uint64_t hash = 14695981039346656037ULL;
    for (unsigned char byte : body) {
        hash ^= byte;
        hash *= 1099511628211ULL;
    }
    char tag[24];
    std::snprintf(tag, sizeof tag, "\"%016llx\"", static_cast<unsigned long long>(hash));
    return tag;
}

bool NoneMatchNames(std::string_view ifNoneMatch, std::string_view tag) {
    if (Trimmed(ifNoneMatch) == "*") return true;
    std::string_view wanted = WithoutWeakPrefix(tag);
    while (!ifNoneMatch.empty()) {
        // Tags are quoted and hold no comma or quote, so a comma ends one.
        size_t comma = ifNoneMatch.find(',');
        std::string_view one = Trimmed(ifNoneMatch.substr(0, comma));
        if (!one.empty() && WithoutWeakPrefix(one) == wanted) return true;
        if (comma == std::string_view::npos) break;
        ifNoneMatch.remove_prefix(comma + 1);
    }
    return false;
}

}  // namespace jokeserver
