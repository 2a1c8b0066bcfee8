// Query strings and HTML form bodies (application/x-www-form-urlencoded).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace jokeserver {

// Returns the value of a hex digit, or -1 when the character is none.
int HexValue(char c);

using FormFields = std::map<std::string, std::string, std::less<>>;

// Returns the text with %XX escapes (and '+' as space when plusIsSpace) decoded,
// or nullopt when an escape is cut short or not hexadecimal.
std::optional<std::string> PercentDecode(std::string_view text, bool plusIsSpace);

// Returns the decoded key=value pairs of a form body or query; the first of
// repeated keys wins. Nullopt when an escape is malformed.
std::optional<FormFields> ParseFormFields(std::string_view encoded);

// Like ParseFormFields, but a value with a malformed escape is kept as sent:
// query parameters are informational and must never fail a joke request.
FormFields ParseQueryLenient(std::string_view query);

// Returns the text with every byte outside A-Z a-z 0-9 - . _ ~ as %XX, for a query value.
std::string PercentEncode(std::string_view text);

// Returns the value of the named cookie in a Cookie header, or an empty view.
std::string_view CookieValue(std::string_view cookieHeader, std::string_view name);

}  // namespace jokeserver
