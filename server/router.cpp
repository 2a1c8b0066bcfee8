/*
 * Matches a request's path and method to the joke, publish and update routes and builds the
 * answer. Handle wraps Route, so a StoreError or other std::exception thrown along the way becomes
 * an error response there. Route parses the target, then tries the paths in turn and ends in 404.
 * Handle and the publish post are given the same storeErrors_ to report storage failures to.
 */
#include "server/router.h"

#include <exception>
#include <iostream>

#include "server/error_mapping.h"
#include "server/http/request_target.h"
#include "server/http/url_encoding.h"
#include "server/publish_handler.h"
#include "server/text/gbk.h"

namespace jokeserver {
namespace {

constexpr std::string_view kRandomPath = "/Soft_Joke_Random.asp";
constexpr std::string_view kDailyPath = "/Soft_Joke_New.asp";
constexpr std::string_view kPublishPath = "/Index.asp";
constexpr std::string_view kUpdatePath = "/";

bool IsGetOrHead(const Request& request) {
    return request.method == "GET" || request.method == "HEAD";
}

std::shared_ptr<const Response> Shared(Response response) {
    return std::make_shared<const Response>(std::move(response));
}

std::shared_ptr<const Response> NotAllowed(std::string_view allow) {
    return Shared(MakeTextResponse(405, "method not allowed", {{"Allow", allow}}));
}

}  // namespace

Router::Router(JokeService& jokes, SubmissionService& submissions, UpdateSettings update,
               TrustedProxies proxies)
    : jokes_(jokes),
      submissions_(submissions),
      update_(std::move(update)),
      proxies_(std::move(proxies)) {}

// Judged by the method alone, before the target is parsed, so a POST to any path counts, even one
// that Route answers with 404 or 405.
bool Router::MayBlock(const Request& request) {
    return request.method == "POST";
}

std::shared_ptr<const Response> Router::Handle(const Request& request) {
    try {
        return Route(request);
    } catch (const StoreError& error) {
        storeErrors_.Record(ClientKey(request.peerAddress), error.what());
        HttpOutcome outcome = MapStoreError(error.kind());
        // Zero means the mapped error has no time to suggest, and the answer goes out without a
        // Retry-After header.
        if (outcome.retryAfterSeconds) {
            return Shared(
                MakeTextResponse(outcome.status, outcome.message,
                                 {{"Retry-After", std::to_string(outcome.retryAfterSeconds)}}));
        }
        return Shared(MakeTextResponse(outcome.status, outcome.message));
    } catch (const std::exception& error) {
        // The exception's text goes to stderr only; the client gets a fixed message that tells
        // nothing of the cause.
        std::cerr << "jokeserver: " << error.what() << "\n";
        return Shared(MakeTextResponse(500, "internal server error"));
    }
}

std::shared_ptr<const Response> Router::Route(const Request& request) {
    std::optional<RequestTarget> target = ParseRequestTarget(request.target);
    if (!target) {
        Response response = MakeTextResponse(400, "malformed request target");
        response.closeConnection = true;
        return Shared(std::move(response));
    }
    const std::string& path = target->path;
    if (EqualsIgnoringCase(path, kRandomPath) || EqualsIgnoringCase(path, kDailyPath)) {
        // p and t are accepted but not needed: the answer depends on neither.
        if (!IsGetOrHead(request)) return NotAllowed("GET, HEAD");
        bool random = EqualsIgnoringCase(path, kRandomPath);
        return JokeAnswer(random ? jokes_.NextRandom() : jokes_.Daily());
    }
    if (EqualsIgnoringCase(path, kPublishPath)) {
        FormFields query = ParseQueryLenient(target->query);
        auto action = query.find("Action");
        // Checked before the method, so a PUT without Action=Add gets 404 and one with it gets
        // 405. The value matches in any letter case.
        if (action == query.end() || !EqualsIgnoringCase(action->second, "Add")) {
            return Shared(MakeTextResponse(404, "not found"));
        }
        std::string v = query.contains("v") ? query["v"] : std::string();
        if (request.method == "POST") {
            std::string client = ClientAddress(request.peerAddress, request.forwardedFor, proxies_);
            return Shared(PublishPost(submissions_, request, client, v, storeErrors_));
        }
        if (!IsGetOrHead(request)) return NotAllowed("GET, HEAD, POST");
        return Shared(PublishForm(submissions_, v));
    }
    if (path == kUpdatePath) {
        if (!IsGetOrHead(request)) return NotAllowed("GET, HEAD");
        FormFields query = ParseQueryLenient(target->query);
        std::string v = query.contains("v") ? query["v"] : std::string();
        return Shared(MakeResponse(200, "text/html; charset=utf-8", RenderUpdatePage(update_, v),
                                   {{"Cache-Control", "no-cache"}}));
    }
    return Shared(MakeTextResponse(404, "not found"));
}

std::shared_ptr<const Response> Router::JokeAnswer(std::shared_ptr<const ServedJoke> joke) {
    if (!joke) {
        // Encoded once, on the first request that finds no joke, and kept for later ones; the
        // bytes must be GBK to match the charset sent with them. Should the encoding fail, the 503
        // goes out with an empty body.
        static const std::string kNoJokes = EncodeGbk("暂时没有笑话。").value_or("");
        return Shared(MakeResponse(503, "text/plain; charset=GBK", kNoJokes,
                                   {{"Cache-Control", "no-store"}, {"Retry-After", "60"}}));
    }
    std::string id = std::to_string(joke->id);
    // The body is the cached GBK text itself, shared rather than copied.
    std::shared_ptr<const std::string> body(joke, &joke->gbk);
    // The body pointer shares ownership of the whole ServedJoke, so the text stays alive until the
    // response is dropped, even if the service has let go of that joke by then. no-store keeps
    // caches from answering later requests with this joke.
    return Shared(MakeResponse(200, "text/plain; charset=GBK", std::move(body),
                               {{"Cache-Control", "no-store"}, {"X-Joke-Id", id}}));
}

}  // namespace jokeserver
