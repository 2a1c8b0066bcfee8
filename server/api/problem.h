// Errors of the API as RFC 9457 problem details (application/problem+json),
// with the same causes and status codes as the pages, and the reason in
// English and in the Chinese the pages show.
#pragma once

#include <string>
#include <string_view>

#include "server/http/http_response.h"
#include "server/publish/submission_service.h"

namespace jokeserver {

struct Problem {
    unsigned status = 500;
    // A tag URI naming the cause (RFC 9457 allows URIs that do not resolve),
    // or "about:blank" when the status says all.
    std::string_view type = "about:blank";
    std::string_view title;  // English, the same for every problem of the type
    std::string detail;      // English, this occurrence
    std::string detailZh;    // Chinese, as the publish page words it
    unsigned retryAfterSeconds = 0;
};

// Returns the problem for a status alone: 400, 404, 405, 415, 500.
Problem PlainProblem(unsigned status, std::string detail, std::string detailZh);

// Returns the problem for a refused post; `pageMessage` is what the publish page
// would say (the Chinese reason, naming the character for NotGbk).
Problem SubmitProblem(const SubmitResult& result, std::string_view pageMessage);

// Returns the serialised problem: type, title, status, detail, detailZh.
std::string ProblemJson(const Problem& problem);

// Returns the answer: the problem, no-store, Retry-After when set; readable
// by pages of any origin when `crossOrigin` (the GET routes), else not.
Response ProblemResponse(const Problem& problem, bool crossOrigin);

}  // namespace jokeserver
