// Code page 936 (GBK), the ANSI code page of a Chinese Windows system.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace jokeserver {

// Returns the UTF-8 text in code page 936, or nullopt when the UTF-8 is malformed
// or a character has no GBK form.
std::optional<std::string> EncodeGbk(std::string_view utf8);

// Returns the first character of the UTF-8 text that has no GBK form, to name
// it in a refusal; nullopt when every character has one or the UTF-8 is malformed.
std::optional<char32_t> FirstCharacterWithoutGbk(std::string_view utf8);

// Returns the GBK bytes as UTF-8; malformed bytes become U+FFFD.
std::string DecodeGbk(std::string_view gbk);

}  // namespace jokeserver
