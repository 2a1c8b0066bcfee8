/*
 * Serves the publish form and handles its posts. Each form goes out with a new token, placed both
 * in the page and in a cookie, and a post hands both values to the submission service. A post
 * passes the content type check, then form parsing, then Submit, and its result is reported to the
 * events before the answer is built. Failures of the first two steps get plain text, while
 * refusals by the service or the store get the form again.
 */
#include "server/handlers/publish_handler.h"

#include <iostream>
#include <string>

#include "server/handlers/error_mapping.h"
#include "server/http/request_target.h"
#include "server/http/url_encoding.h"
#include "server/pages/pages.h"
#include "server/publish/client_address.h"

namespace jokeserver {
namespace {

constexpr std::string_view kCsrfCookie = "jokeserver_csrf";
constexpr std::string_view kHtml = "text/html; charset=utf-8";

// HttpOnly keeps page scripts from reading the token; without Max-Age or Expires the cookie lasts
// for the browser session.
std::string CsrfCookie(const std::string& token) {
    // Strict: the browser sends it only with posts from our own pages.
    return std::string(kCsrfCookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict";
}

// The form again with what the user typed, a new token and the reason for the refusal.
Response RefusedForm(SubmissionService& submissions, std::string_view v, HttpOutcome outcome,
                     std::string joke, std::string author, std::string_view retryAfter = {}) {
    PublishPageModel model;
    model.formToken = submissions.NewFormToken();
    model.v = std::string(v);
    model.joke = std::move(joke);
    model.author = std::move(author);
    model.message = std::string(outcome.message);
    // Cookie and page must carry the same token, so both take it from the model.
    std::string cookie = CsrfCookie(model.formToken);
    std::string page = RenderPublishPage(model);
    if (!retryAfter.empty()) {
        return MakeResponse(
            outcome.status, kHtml, std::move(page),
            {{"Cache-Control", "no-store"}, {"Set-Cookie", cookie}, {"Retry-After", retryAfter}});
    }
    return MakeResponse(outcome.status, kHtml, std::move(page),
                        {{"Cache-Control", "no-store"}, {"Set-Cookie", cookie}});
}

bool IsFormContentType(std::string_view contentType) {
    // Cuts off parameters, so "application/x-www-form-urlencoded; charset=UTF-8" still counts as a
    // form. Without a semicolon, find returns npos and substr keeps the whole value.
    std::string_view type = contentType.substr(0, contentType.find(';'));
    while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
    return EqualsIgnoringCase(type, "application/x-www-form-urlencoded");
}

}  // namespace

Response PublishForm(SubmissionService& submissions, std::string_view v) {
    PublishPageModel model;
    model.formToken = submissions.NewFormToken();
    model.v = std::string(v);
    std::string cookie = CsrfCookie(model.formToken);
    return MakeResponse(200, kHtml, RenderPublishPage(model),
                        {{"Cache-Control", "no-store"}, {"Set-Cookie", cookie}});
}

Response PublishPost(SubmissionService& submissions, const Request& request,
                     std::string_view client, std::string_view v, StoreErrorLog& storeErrors,
                     HandlerEvents* events) {
    auto decided = [events](PostResult result) {
        if (events) events->PostDecided(result);
    };
    if (!IsFormContentType(request.contentType)) {
        decided(PostResult::Invalid);
        return MakeTextResponse(415, "expected an application/x-www-form-urlencoded form");
    }
    std::optional<FormFields> fields = ParseFormFields(request.body);
    if (!fields) {
        decided(PostResult::Invalid);
        return MakeTextResponse(400, "malformed form body");
    }

    Submission submission;
    submission.joke = (*fields)["joke"];
    submission.author = (*fields)["author"];
    submission.formToken = (*fields)["csrf"];
    submission.cookieToken = std::string(CookieValue(request.cookie, kCsrfCookie));
    submission.address = std::string(client);

    SubmitResult result;
    try {
        result = submissions.Submit(submission);
    } catch (const StoreError& error) {
        decided(error.Kind() == StoreErrorKind::Duplicate ? PostResult::Duplicate
                                                          : PostResult::Storage);
        // Keep what was typed: a duplicate or a busy database must not lose the user's text.
        HttpOutcome outcome = storeErrors.Record(error, ClientKey(client), "storing a post: ");
        // Zero means there is no delay to suggest and becomes an empty string, which leaves the
        // header out: a duplicate sends none, a busy store sends 1.
        std::string retryAfter =
            outcome.retryAfterSeconds ? std::to_string(outcome.retryAfterSeconds) : std::string();
        return RefusedForm(submissions, v, outcome, submission.joke, submission.author, retryAfter);
    }
    decided(PostResultOf(result.outcome));
    if (result.outcome == SubmitOutcome::Accepted) {
        return MakeResponse(200, kHtml, RenderThanksPage(result.jokeId, v),
                            {{"Cache-Control", "no-store"}});
    }
    std::string retryAfter = result.outcome == SubmitOutcome::RateLimited
                                 ? std::to_string(result.retryAfter.count())
                                 : std::string();
    HttpOutcome outcome = MapSubmitOutcome(result.outcome);
    // Declared outside the block because outcome.message only views it; it has to live until
    // RefusedForm has copied the text into the page model.
    std::string naming;
    // A reported character replaces the general message with one that names it; zero means there
    // is none to name.
    if (result.withoutGbk != 0) {
        naming = NotGbkMessage(result.withoutGbk);
        outcome.message = naming;
    }
    return RefusedForm(submissions, v, outcome, submission.joke, submission.author, retryAfter);
}

}  // namespace jokeserver
