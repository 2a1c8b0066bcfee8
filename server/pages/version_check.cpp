/*
 * Decides whether a caller's version is behind the newest one by splitting both into numeric parts
 * and comparing these from left to right. If either side does not parse, the answer is Unknown.
 */
#include "server/pages/version_check.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace jokeserver {
namespace {

// Returns the numeric parts of "1.0.20140814", or nullopt when it is not that form.
std::optional<std::vector<uint64_t>> ParseVersion(std::string_view text) {
    std::vector<uint64_t> parts;
    uint64_t value = 0;
    size_t digits = 0;
    // Running one step past the end lets the last part be stored by the same branch as a dot.
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '.') {
            // Rejects empty parts, as in "", "1..2" or "1.".
            if (digits == 0) return std::nullopt;
            parts.push_back(value);
            value = 0;
            digits = 0;
        } else if (text[i] >= '0' && text[i] <= '9' && digits < 18) {
            // At most 18 digits per part reach this line, so value cannot overflow.
            value = value * 10 + static_cast<uint64_t>(text[i] - '0');
            ++digits;
        } else {
            return std::nullopt;
        }
    }
    return parts;
}

}  // namespace

VersionState CheckVersion(std::string_view v, std::string_view latestVersion) {
    if (!v.starts_with(kProductCode)) return VersionState::Unknown;
    auto caller = ParseVersion(v.substr(kProductCode.size()));
    auto latest = ParseVersion(latestVersion);
    if (!caller || !latest) return VersionState::Unknown;
    // Missing parts count as zero: "1.0" equals "1.0.0".
    size_t count = std::max(caller->size(), latest->size());
    // Without padding, the vector comparison would rank "1.0" below "1.0.0".
    caller->resize(count, 0);
    latest->resize(count, 0);
    return *caller < *latest ? VersionState::Outdated : VersionState::Current;
}

}  // namespace jokeserver
