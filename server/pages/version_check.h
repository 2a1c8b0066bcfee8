// Whether the desktop program that asks is the newest version.
#pragma once

#include <string_view>

namespace jokeserver {

// The product code the desktop program puts in front of its version in "v".
inline constexpr std::string_view kProductCode = "jovelune";

enum class VersionState { Current, Outdated, Unknown };

// Returns the state of v ("jovelune" followed directly by a dotted version such
// as "1.0.20140814") against the newest version: Current when equal or newer,
// Outdated when older, Unknown when v is not of that form.
VersionState CheckVersion(std::string_view v, std::string_view latestVersion);

}  // namespace jokeserver
