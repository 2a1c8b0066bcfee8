/*
 * Turns the API's refusals into problem-details answers. A Problem comes either from a bare status
 * through PlainProblem or from a refused post through SubmitProblem, and ProblemResponse then
 * serialises it and adds the headers. For a post, the wording and the status come from two
 * separate switches over the same outcome, so a new outcome needs a case in the first, and one in
 * the second unless 422 fits it.
 */
#include "server/api/problem.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

#include "server/api/cross_origin.h"
#include "server/text/joke_text.h"

namespace jokeserver {
namespace {

// The type and title are views because they point at string literals, which outlive any Problem
// they are copied into. The detail owns its text, since some details are put together at run time.
struct SubmitProblemText {
    std::string_view type;
    std::string_view title;
    std::string detail;
};

std::string CodePoint(char32_t character) {
    char text[16];
    // Pads to at least four hex digits and grows when more are needed: 0xE9 gives U+00E9, 0x1F600
    // gives U+1F600.
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(character));
    return text;
}

SubmitProblemText DescribeSubmitOutcome(const SubmitResult& result) {
    switch (result.outcome) {
        // Not a refusal, so it has no text of its own and falls through to the general one after
        // the switch. Leaving out a default lets the compiler warn about an outcome without a
        // case.
        case SubmitOutcome::Accepted:
            break;
        case SubmitOutcome::RateLimited:
            return {"tag:jokeserver,2026:problem:rate-limited", "Too many posts",
                    "Too many posts from this client; try again after " +
                        std::to_string(result.retryAfter.count()) + " seconds."};
        case SubmitOutcome::BadToken:
            return {"tag:jokeserver,2026:problem:bad-token", "Missing or expired token",
                    "The token is missing, forged or expired; fetch a new one from "
                    "/api/v1/publish-token."};
        case SubmitOutcome::Empty:
            return {"tag:jokeserver,2026:problem:empty", "Empty joke", "The joke is empty."};
        case SubmitOutcome::TooLong:
            // A Chinese character takes two bytes in GBK, hence the halving: a limit of 400 bytes
            // would read as about 200 characters.
            return {"tag:jokeserver,2026:problem:too-long", "Joke too long",
                    "The joke is longer than " + std::to_string(kMaxJokeGbkBytes) +
                        " bytes in GBK (about " + std::to_string(kMaxJokeGbkBytes / 2) +
                        " Chinese characters)."};
        case SubmitOutcome::TooLongForQrCode:
            return {"tag:jokeserver,2026:problem:too-long-for-qr-code", "Joke too long",
                    "The joke's QR code would be too large to scan from the screen; shorten "
                    "it."};
        case SubmitOutcome::NotGbk:
            // A zero withoutGbk means the character isn't known; the detail then speaks in general
            // terms instead of printing U+0000.
            return {"tag:jokeserver,2026:problem:not-gbk", "Character without a GBK form",
                    result.withoutGbk
                        ? "The joke or author holds a character without a GBK form: " +
                              CodePoint(result.withoutGbk) + "."
                        : std::string("The joke or author holds a character without a GBK "
                                      "form (an emoji, for example).")};
        case SubmitOutcome::ControlCharacters:
            return {"tag:jokeserver,2026:problem:control-characters", "Control characters",
                    "The joke or author holds invisible control characters."};
        case SubmitOutcome::AuthorTooLong:
            return {"tag:jokeserver,2026:problem:author-too-long", "Author too long",
                    "The author is longer than 32 characters."};
    }
    return {"about:blank", "Internal Server Error", "Internal server error."};
}

}  // namespace

// The type stays "about:blank", so the title is just the status's reason phrase. The title is a
// view and relies on that phrase outliving the problem.
Problem PlainProblem(unsigned status, std::string detail, std::string detailZh) {
    Problem problem;
    problem.status = status;
    problem.title = ReasonPhrase(status);
    problem.detail = std::move(detail);
    problem.detailZh = std::move(detailZh);
    return problem;
}

// Call this only for a refused post: an accepted one would fall into the default below and come
// out as 422.
Problem SubmitProblem(const SubmitResult& result, std::string_view pageMessage) {
    SubmitProblemText text = DescribeSubmitOutcome(result);
    Problem problem;
    // The statuses of the publish page: 403 for a token, 429, 422 for the text.
    switch (result.outcome) {
        case SubmitOutcome::RateLimited:
            problem.status = 429;
            // The same wait goes into the detail and the Retry-After header: 30 seconds gives "try
            // again after 30 seconds" and Retry-After: 30.
            problem.retryAfterSeconds = static_cast<unsigned>(result.retryAfter.count());
            break;
        case SubmitOutcome::BadToken:
            problem.status = 403;
            break;
        default:
            problem.status = 422;
    }
    problem.type = text.type;
    problem.title = text.title;
    problem.detail = std::move(text.detail);
    problem.detailZh = std::string(pageMessage);
    return problem;
}

std::string ProblemJson(const Problem& problem) {
    nlohmann::ordered_json json;
    json["type"] = problem.type;
    json["title"] = problem.title;
    json["status"] = problem.status;
    json["detail"] = problem.detail;
    // Left out altogether when there is no Chinese text, so clients must treat the member as
    // optional.
    if (!problem.detailZh.empty()) json["detailZh"] = problem.detailZh;
    return json.dump();
}

Response ProblemResponse(const Problem& problem, bool crossOrigin) {
    // Held in a local so that the text stays alive until MakeResponse has used the headers. It is
    // built even when the wait is zero, but then no header is added.
    std::string retryAfter = std::to_string(problem.retryAfterSeconds);
    std::vector<Header> headers{{"Cache-Control", "no-store"}};
    if (problem.retryAfterSeconds) headers.push_back({"Retry-After", retryAfter});
    if (crossOrigin) AddCrossOriginHeaders(headers);
    return MakeResponse(problem.status, "application/problem+json",
                        std::make_shared<const std::string>(ProblemJson(problem)), headers);
}

}  // namespace jokeserver
