/*
 * Decodes and encodes percent-escaped text and picks values out of form bodies, queries and cookie
 * headers. ParseFormFields and ParseQueryLenient share ForEachPair, which cuts the text at '&' and
 * '=' before PercentDecode runs, so an escaped %26 or %3D stays part of its key or value. The two
 * differ on a malformed escape: the first gives up the whole result, the second keeps just that
 * key or value undecoded.
 */
#include "server/http/url_encoding.h"

namespace jokeserver {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

namespace {

// Keys and values are passed as views into the encoded text. Empty pairs, as in "a=1&&b=2", are
// skipped, and a pair without '=' is a key with an empty value. The walk stops early when visit
// returns false.
template <typename Visit>
void ForEachPair(std::string_view encoded, Visit visit) {
    while (!encoded.empty()) {
        size_t end = encoded.find('&');
        std::string_view pair = encoded.substr(0, end);
        encoded = end == std::string_view::npos ? std::string_view() : encoded.substr(end + 1);
        if (pair.empty()) continue;
        size_t equals = pair.find('=');
        std::string_view key = pair.substr(0, equals);
        std::string_view value =
            equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
        if (!visit(key, value)) return;
    }
}

}  // namespace

std::optional<std::string> PercentDecode(std::string_view text, bool plusIsSpace) {
    std::string decoded;
    decoded.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            // Both digits must lie inside the text: "%4" has size 2, so at i = 0 the test 2 >= 2
            // refuses it, while "%41" passes and gives 4 * 16 + 1 = 65, 'A'.
            if (i + 2 >= text.size()) return std::nullopt;
            int high = HexValue(text[i + 1]);
            int low = HexValue(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            decoded += static_cast<char>(high * 16 + low);
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            decoded += ' ';
        } else {
            decoded += c;
        }
    }
    return decoded;
}

std::optional<FormFields> ParseFormFields(std::string_view encoded) {
    FormFields fields;
    bool ok = true;
    ForEachPair(encoded, [&](std::string_view key, std::string_view value) {
        auto decodedKey = PercentDecode(key, true);
        auto decodedValue = PercentDecode(value, true);
        if (!decodedKey || !decodedValue) {
            ok = false;
            return false;
        }
        // emplace leaves an existing entry alone, which is what makes the first of repeated keys
        // win.
        fields.emplace(std::move(*decodedKey), std::move(*decodedValue));
        return true;
    });
    if (!ok) return std::nullopt;
    return fields;
}

FormFields ParseQueryLenient(std::string_view query) {
    FormFields fields;
    ForEachPair(query, [&](std::string_view key, std::string_view value) {
        auto decodedKey = PercentDecode(key, true);
        auto decodedValue = PercentDecode(value, true);
        fields.emplace(decodedKey ? std::move(*decodedKey) : std::string(key),
                       decodedValue ? std::move(*decodedValue) : std::string(value));
        return true;
    });
    return fields;
}

std::string PercentEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (char c : text) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            encoded += c;
        } else {
            // Unsigned, so that the shift yields an index from 0 to 15: byte 0xE9 gives 14 and 9,
            // hence "%E9".
            auto byte = static_cast<unsigned char>(c);
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0xF];
        }
    }
    return encoded;
}

std::string_view CookieValue(std::string_view cookieHeader, std::string_view name) {
    while (!cookieHeader.empty()) {
        size_t end = cookieHeader.find(';');
        std::string_view pair = cookieHeader.substr(0, end);
        cookieHeader =
            end == std::string_view::npos ? std::string_view() : cookieHeader.substr(end + 1);
        while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
        size_t equals = pair.find('=');
        // The name must match exactly, case included, and the first match wins. Only the first '='
        // separates, so "k=a=b" gives "a=b".
        if (equals != std::string_view::npos && pair.substr(0, equals) == name) {
            std::string_view value = pair.substr(equals + 1);
            while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
            return value;
        }
    }
    return {};
}

}  // namespace jokeserver
