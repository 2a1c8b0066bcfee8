/*
 * Plays the browser's part on the publish page. OpenPublishForm fetches the page and keeps the
 * token from its HTML and the cookie from its headers; PostJoke sends both back with the joke. The
 * two must come from the same reply to belong together.
 */
#include "PublishClient.h"

#include <cctype>
#include <regex>

namespace testsupport {
namespace {

constexpr std::string_view kPublish = "/Index.asp?Action=Add&v=jovelune1.0.20140814";

}  // namespace

std::string FormEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (char c : text) {
        // isalnum needs a non-negative value, and the shift below an unsigned one: byte 0xE5
        // becomes "%E5", a space "%20".
        auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte)) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0xF];
        }
    }
    return encoded;
}

std::optional<PublishForm> OpenPublishForm(uint16_t port) {
    auto reply = Get(port, kPublish);
    if (!reply || reply->status != 200) return std::nullopt;
    std::smatch match;
    static const std::regex tokenField("name=\"csrf\" value=\"([^\"]+)\"");
    if (!std::regex_search(reply->body, match, tokenField)) return std::nullopt;
    std::string cookie = reply->Header("set-cookie");
    // Drops attributes such as Path after the first semicolon; without one, the whole header is
    // kept.
    return PublishForm{match[1], cookie.substr(0, cookie.find(';'))};
}

std::optional<HttpReply> PostJoke(uint16_t port, const PublishForm& form, std::string_view joke,
                                  std::string_view author, std::string_view extraHeaders) {
    std::string body = "csrf=" + FormEncode(form.token) + "&joke=" + FormEncode(joke) +
                       "&author=" + FormEncode(author);
    return PostForm(port, kPublish, body, form.cookie, extraHeaders);
}

}  // namespace testsupport
