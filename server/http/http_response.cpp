#include "server/http/http_response.h"

namespace jokeserver {

std::string_view ReasonPhrase(unsigned status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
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
    Response response;
    response.status = status;
    std::string& head = response.head;
    head.reserve(160);
    head.append("HTTP/1.1 ")
        .append(std::to_string(status))
        .append(" ")
        .append(ReasonPhrase(status));
    head.append("\r\nServer: jokeserver\r\nContent-Type: ").append(contentType);
    head.append("\r\nContent-Length: ")
        .append(std::to_string(body ? body->size() : 0))
        .append("\r\n");
    for (const Header& header : extra) {
        head.append(header.name).append(": ").append(header.value).append("\r\n");
    }
    response.body = std::move(body);
    return response;
}

Response MakeResponse(unsigned status, std::string_view contentType, std::string body,
                      std::initializer_list<Header> extra) {
    return MakeResponse(status, contentType, std::make_shared<const std::string>(std::move(body)),
                        extra);
}

Response MakeTextResponse(unsigned status, std::string_view text,
                          std::initializer_list<Header> extra) {
    return MakeResponse(status, "text/plain; charset=utf-8", std::string(text) + "\n", extra);
}

}  // namespace jokeserver
