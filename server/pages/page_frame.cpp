/*
 * Supplies the head shared by the site's pages and the policy entry that lets its inline style
 * sheet through. PageStart writes the site's rules and the page's own back to back, and
 * StyleSource must be given that same joined text for a browser to accept it.
 */
#include "server/pages/page_frame.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include "server/text/html.h"

namespace jokeserver {

std::string_view SiteStyle() {
    return "body{font-family:sans-serif;max-width:40em;margin:2em auto;padding:0 1em}"
           "textarea{width:100%;box-sizing:border-box}.error{color:#b00020}"
           ".notes{white-space:pre-line}";
}

// moreStyle goes in unescaped and with no separator; even a line break added between the sheets
// would change the hash.
std::string PageStart(std::string_view title, std::string_view moreStyle) {
    std::string html =
        "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
    html.append(EscapeHtml(title));
    html.append("</title>\n<style>")
        .append(SiteStyle())
        .append(moreStyle)
        .append("</style>\n</head>\n<body>\n");
    return html;
}

std::string StyleSource(std::string_view sheet) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(sheet.data()), sheet.size(), digest);
    // Base64 turns each 3 bytes into 4 characters, rounded up: 32 bytes give 4 * 11 = 44, plus one
    // for the NUL that EVP_EncodeBlock writes but leaves out of the length it returns.
    unsigned char base64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
    const int length = EVP_EncodeBlock(base64, digest, SHA256_DIGEST_LENGTH);
    return "'sha256-" + std::string(reinterpret_cast<const char*>(base64), length) + "'";
}

}  // namespace jokeserver
