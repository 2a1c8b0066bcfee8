#include "server/pages/page_frame.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include "server/text/html.h"

namespace jokeserver {

std::string_view SiteStyle() {
    return "body{font-family:sans-serif;max-width:40em;margin:2em auto;padding:0 1em}"
           "textarea{width:100%;box-sizing:border-box}.error{color:#b00020}"
           ".notes{white-space:pre-line}"
           ".joke{white-space:pre-wrap;font-size:1.2em;line-height:1.6}"
           ".qr img{image-rendering:pixelated;max-width:100%;height:auto}";
}

std::string PageStart(std::string_view title) {
    std::string html =
        "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
    html.append(EscapeHtml(title));
    html.append("</title>\n<style>").append(SiteStyle()).append("</style>\n</head>\n<body>\n");
    return html;
}

const std::string& SiteStyleSource() {
    static const std::string source = [] {
        const std::string_view style = SiteStyle();
        unsigned char digest[SHA256_DIGEST_LENGTH];
        SHA256(reinterpret_cast<const unsigned char*>(style.data()), style.size(), digest);
        unsigned char base64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
        const int length = EVP_EncodeBlock(base64, digest, SHA256_DIGEST_LENGTH);
        return "'sha256-" + std::string(reinterpret_cast<const char*>(base64), length) + "'";
    }();
    return source;
}

}  // namespace jokeserver
