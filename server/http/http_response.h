// A response ready to write: the head is serialised once when the response is
// made, so answers can be cached whole.
#pragma once

#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace jokeserver {

struct Response {
    unsigned status = 200;
    // Status line and header lines, each ending in CR LF; the server adds Date,
    // Connection and the blank line.
    std::string head;
    std::shared_ptr<const std::string> body;
    bool closeConnection = false;
};

struct Header {
    std::string_view name;
    std::string_view value;  // with a CR or LF it is refused
};

std::string_view ReasonPhrase(unsigned status);

// Returns a response with the status line, Content-Type, Content-Length and the extra headers;
// HTML also gets X-Content-Type-Options, and a Content-Security-Policy against framing
// unless the extra headers bring a policy of their own.
// Throws std::invalid_argument when a value holds CR or LF.
Response MakeResponse(unsigned status, std::string_view contentType,
                      std::shared_ptr<const std::string> body,
                      std::initializer_list<Header> extra = {});
Response MakeResponse(unsigned status, std::string_view contentType, std::string body,
                      std::initializer_list<Header> extra = {});
// The same with headers chosen at run time.
Response MakeResponse(unsigned status, std::string_view contentType,
                      std::shared_ptr<const std::string> body, std::span<const Header> extra);

// Returns a response without a body and without Content-Type or Content-Length,
// as 204 and 304 must be (a 304's length would have to be the full answer's).
Response MakeBodilessResponse(unsigned status, std::span<const Header> extra);

// Returns a short problem details answer (application/problem+json): type
// about:blank, the reason phrase as title, `detail` (ASCII) as detail.
Response MakeProblemTextResponse(unsigned status, std::string_view detail);

// Returns a short plain-text answer, e.g. for 404 or a malformed request.
Response MakeTextResponse(unsigned status, std::string_view text,
                          std::initializer_list<Header> extra = {});

}  // namespace jokeserver
