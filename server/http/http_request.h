// What the handlers get of a parsed HTTP request.
#pragma once

#include <string>

namespace jokeserver {

struct Request {
    std::string method{};  // "GET", "POST", ...
    std::string target{};  // as sent: origin or absolute form
    std::string contentType{};
    std::string cookie{};
    std::string ifNoneMatch{};  // If-None-Match, several fields joined with ", "
    std::string body{};
    std::string peerAddress{};     // the IP address of the other end of the connection
    std::string forwardedFor{};    // X-Forwarded-For, several fields joined with ", "
    std::string forwardedProto{};  // X-Forwarded-Proto: believed only from a trusted proxy
    std::string host{};            // Host
    std::string origin{};          // Origin, "" when not sent
    std::string fetchSite{};       // Sec-Fetch-Site, "" when not sent
};

}  // namespace jokeserver
