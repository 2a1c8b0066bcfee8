/*
 * Builds responses as a finished text head and a shared, immutable body. The overloads with a body
 * all end in the one that takes a span, where the head is put together; bodiless responses have
 * their own shorter path. The head stops after its last header line, without the blank line, so
 * whoever sends it can add more headers and must end the section.
 */
#include "server/http/http_response.h"

#include <algorithm>
#include <stdexcept>

namespace jokeserver {
namespace {

// A CR or LF in a value would end its header line and let the rest pass as
// headers (or a body) of its own.
void RefuseLineBreaks(std::string_view name, std::string_view value) {
    // Either character alone is enough to refuse the value. The exception names the header but
    // leaves the value out.
    if (value.find_first_of("\r\n") != std::string_view::npos) {
        throw std::invalid_argument("line break in the value of response header " +
                                    std::string(name));
    }
}

}  // namespace

// The views point to string literals, so they stay valid. An unlisted status still gets a phrase,
// which keeps the status line and the problem title filled.
std::string_view ReasonPhrase(unsigned status) {
    switch (status) {
        case 200:
            return "OK";
        case 202:
            return "Accepted";
        case 204:
            return "No Content";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 413:
            return "Content Too Large";
        case 415:
            return "Unsupported Media Type";
        case 422:
            return "Unprocessable Content";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 503:
            return "Service Unavailable";
        case 505:
            return "HTTP Version Not Supported";
        default:
            return "Unknown";
    }
}

Response MakeResponse(unsigned status, std::string_view contentType,
                      std::shared_ptr<const std::string> body,
                      std::initializer_list<Header> extra) {
    // The span refers to the caller's list, which lives until this call returns; the text is
    // copied into the head by then.
    return MakeResponse(status, contentType, std::move(body),
                        std::span<const Header>(extra.begin(), extra.size()));
}

Response MakeResponse(unsigned status, std::string_view contentType,
                      std::shared_ptr<const std::string> body, std::span<const Header> extra) {
    // Checked before anything is built, so a bad value ends in an exception and no response.
    RefuseLineBreaks("Content-Type", contentType);
    for (const Header& header : extra) RefuseLineBreaks(header.name, header.value);
    Response response;
    response.status = status;
    std::string& head = response.head;
    head.reserve(160);
    head.append("HTTP/1.1 ")
        .append(std::to_string(status))
        .append(" ")
        .append(ReasonPhrase(status));
    head.append("\r\nServer: jokeserver\r\nContent-Type: ").append(contentType);
    // The size is read here, before the body is moved into the response below. A null body counts
    // as 0 bytes.
    head.append("\r\nContent-Length: ")
        .append(std::to_string(body ? body->size() : 0))
        .append("\r\n");
    if (contentType.starts_with("text/html")) {
        // Pages are never to be sniffed as something else or shown inside another site's
        // frame; a page with a policy of its own says so itself (two would both apply).
        head.append("X-Content-Type-Options: nosniff\r\n");
        // The comparison is exact, so a page's own policy is recognised only in this spelling.
        const bool ownPolicy = std::any_of(extra.begin(), extra.end(), [](const Header& header) {
            return header.name == "Content-Security-Policy";
        });
        if (!ownPolicy) head.append("Content-Security-Policy: frame-ancestors 'none'\r\n");
    }
    for (const Header& header : extra) {
        head.append(header.name).append(": ").append(header.value).append("\r\n");
    }
    response.body = std::move(body);
    return response;
}

Response MakeResponse(unsigned status, std::string_view contentType, std::string body,
                      std::initializer_list<Header> extra) {
    // Wrapped in a shared pointer without copying the text when the caller moved it in.
    return MakeResponse(status, contentType, std::make_shared<const std::string>(std::move(body)),
                        extra);
}

// Sends neither Content-Type nor Content-Length; HTTP forbids the latter in a 204. As above, a
// line break in a value throws, and the half-built response is dropped.
Response MakeBodilessResponse(unsigned status, std::span<const Header> extra) {
    Response response;
    response.status = status;
    std::string& head = response.head;
    head.append("HTTP/1.1 ")
        .append(std::to_string(status))
        .append(" ")
        .append(ReasonPhrase(status))
        .append("\r\nServer: jokeserver\r\n");
    for (const Header& header : extra) {
        RefuseLineBreaks(header.name, header.value);
        head.append(header.name).append(": ").append(header.value).append("\r\n");
    }
    return response;
}

Response MakeProblemTextResponse(unsigned status, std::string_view detail) {
    std::string escaped;
    for (char c : detail) {
        // Quotes and backslashes get a backslash, so a"b becomes a\"b, and control characters,
        // which JSON strings may not hold raw, are dropped. Without the cast, bytes from 0x80 up
        // would be negative where char is signed, and UTF-8 text would be lost with them.
        if (c == '"' || c == '\\') escaped += '\\';
        if (static_cast<unsigned char>(c) >= 0x20) escaped += c;
    }
    // The title needs no escaping, as no phrase contains a quote or backslash.
    std::string body =
        "{\"type\":\"about:blank\",\"title\":\"" + std::string(ReasonPhrase(status)) +
        "\",\"status\":" + std::to_string(status) + ",\"detail\":\"" + escaped + "\"}";
    return MakeResponse(status, "application/problem+json", std::move(body));
}

Response MakeTextResponse(unsigned status, std::string_view text,
                          std::initializer_list<Header> extra) {
    // The added line feed is part of the body and counts in Content-Length: "ok" is sent as 3
    // bytes.
    return MakeResponse(status, "text/plain; charset=utf-8", std::string(text) + "\n", extra);
}

}  // namespace jokeserver
