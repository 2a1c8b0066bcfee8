/*
 * Escapes text for HTML in a single pass, so the ampersand that starts one replacement is not
 * escaped again.
 */
#include "server/text/html.h"

namespace jokeserver {

std::string EscapeHtml(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '\'':
                escaped += "&#39;";
                break;
            default:
                // Bytes of multi-byte UTF-8 characters are 0x80 or above, so they match no case
                // and pass unchanged.
                escaped += c;
        }
    }
    return escaped;
}

}  // namespace jokeserver
