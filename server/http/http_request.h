// What the handlers get of a parsed HTTP request.
#pragma once

#include <string>

namespace jokeserver {

struct Request {
    std::string method;  // "GET", "POST", ...
    std::string target;  // as sent: origin or absolute form
    std::string contentType;
    std::string cookie;
    std::string body;
    std::string peerAddress;  // the client's IP address
};

}  // namespace jokeserver
