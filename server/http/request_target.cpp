/*
 * Checks a request target and cuts it at the first '?' into path and query, decoding neither.
 * SplitRequestTarget works on views into the caller's text, and ParseRequestTarget copies its
 * result into strings that no longer depend on that text. The comparisons fold ASCII letters only,
 * so the locale has no effect on them.
 */
#include "server/http/request_target.h"

namespace jokeserver {
namespace {

char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool HasForbiddenCharacter(std::string_view text) {
    for (char c : text) {
        // Unsigned, since with a signed char the bytes from 0x80 up would be negative and be
        // refused as control characters; here they pass.
        auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7f || c == '#') return true;
    }
    return false;
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           EqualsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    }
    return true;
}

std::optional<RequestTargetParts> SplitRequestTarget(std::string_view target) {
    if (target.empty() || HasForbiddenCharacter(target)) return std::nullopt;
    std::string_view pathAndQuery;
    if (target.front() == '/') {
        pathAndQuery = target;
    } else {
        std::string_view rest;
        if (StartsWithIgnoringCase(target, "http://")) {
            rest = target.substr(7);
        } else if (StartsWithIgnoringCase(target, "https://")) {
            rest = target.substr(8);
        } else {
            return std::nullopt;
        }
        size_t authorityEnd = rest.find_first_of("/?");
        std::string_view authority = rest.substr(0, authorityEnd);
        if (authority.empty()) return std::nullopt;
        pathAndQuery =
            authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
    }
    size_t question = pathAndQuery.find('?');
    RequestTargetParts parts;
    parts.path = pathAndQuery.substr(0, question);
    if (question != std::string_view::npos) parts.query = pathAndQuery.substr(question + 1);
    // "http://host?x" has an empty path, which means "/".
    if (parts.path.empty()) parts.path = "/";
    return parts;
}

std::optional<RequestTarget> ParseRequestTarget(std::string_view target) {
    std::optional<RequestTargetParts> parts = SplitRequestTarget(target);
    if (!parts) return std::nullopt;
    return RequestTarget{std::string(parts->path), std::string(parts->query)};
}

}  // namespace jokeserver
