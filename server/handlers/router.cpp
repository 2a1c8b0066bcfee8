/*
 * Routing and answering for the whole server, driven by one static table whose rows join a path
 * and method to a Router member function. Handle is the entry point: it calls Dispatch, which
 * parses the target, screens the admin paths, walks the table and runs the matching row's handler.
 * Exceptions from a handler come back to Handle, which turns them into error responses and reports
 * the status and duration to events_ when that is set. MayBlock, AllowedMethods and RouteNames
 * read the same table, so a new row is picked up by all of them. Responses are shared const
 * objects, which lets fixed answers be built once and given to many requests.
 */
#include "server/handlers/router.h"

#include <algorithm>
#include <array>
#include <exception>
#include <iostream>

#include "server/api/problem.h"
#include "server/handlers/error_mapping.h"
#include "server/handlers/publish_handler.h"
#include "server/handlers/route_path.h"
#include "server/http/request_target.h"
#include "server/http/url_encoding.h"
#include "server/text/gbk.h"

namespace jokeserver {

// One row of the table. The string views point at literals, so a row owns nothing and can live in
// a constexpr array.
struct Router::Route {
    // A whole path, or one with parameters ("/api/v1/jokes/{id}"; see route_path.h).
    std::string_view path;
    // Passed to MatchRoutePath with the path. The /api, /j and /admin rows use Exact, which fits
    // IsApiPath and IsAdminPath, whose prefix tests are case-sensitive.
    PathCase pathCase;
    // Compared byte for byte with the request's method. Nothing falls back from HEAD to GET, so a
    // path without a HEAD row, such as /admin/login, answers HEAD with 405.
    std::string_view method;
    // The request waits on the database: handled off the network threads.
    bool mayBlock;
    // The signature each handler must have; Dispatch calls it on its own Router through this
    // pointer.
    std::shared_ptr<const Response> (Router::*handle)(const Request&, const RouteMatch&);
    std::string_view name;  // for counting requests per route (RouteNames)
};

// Row order is part of the behaviour: Dispatch runs the first row that matches both path and
// method, and RouteNames numbers the names by first appearance.
std::span<const Router::Route> Router::Routes() {
    // Each path with each method it answers; a path asked with another method
    // gets 405 listing these. p and t on the joke routes are accepted but not
    // needed: the answer depends on neither.
    static constexpr std::array kTable{
        Route{"/Soft_Joke_Random.asp", PathCase::Any, "GET", false, &Router::RandomJoke, "random"},
        Route{"/Soft_Joke_Random.asp", PathCase::Any, "HEAD", false, &Router::RandomJoke, "random"},
        Route{"/Soft_Joke_New.asp", PathCase::Any, "GET", false, &Router::DailyJoke, "daily"},
        Route{"/Soft_Joke_New.asp", PathCase::Any, "HEAD", false, &Router::DailyJoke, "daily"},
        Route{"/Index.asp", PathCase::Any, "GET", false, &Router::PublishPage, "publish"},
        Route{"/Index.asp", PathCase::Any, "HEAD", false, &Router::PublishPage, "publish"},
        Route{"/Index.asp", PathCase::Any, "POST", true, &Router::Publish, "publish"},
        Route{"/", PathCase::Any, "GET", false, &Router::UpdatePage, "update"},
        Route{"/", PathCase::Any, "HEAD", false, &Router::UpdatePage, "update"},
        Route{"/healthz", PathCase::Any, "GET", false, &Router::Healthz, "healthz"},
        Route{"/healthz", PathCase::Any, "HEAD", false, &Router::Healthz, "healthz"},
        Route{"/readyz", PathCase::Any, "GET", false, &Router::Readyz, "readyz"},
        Route{"/readyz", PathCase::Any, "HEAD", false, &Router::Readyz, "readyz"},
        // The JSON API: exact paths; OPTIONS answers a CORS preflight. Lists and
        // searches read the database, the rest is served from memory.
        Route{"/api/v1/random", PathCase::Exact, "GET", false, &Router::ApiRandom, "api_random"},
        Route{"/api/v1/random", PathCase::Exact, "HEAD", false, &Router::ApiRandom, "api_random"},
        Route{"/api/v1/random", PathCase::Exact, "OPTIONS", false, &Router::ApiPreflight,
              "api_random"},
        Route{"/api/v1/daily", PathCase::Exact, "GET", false, &Router::ApiDaily, "api_daily"},
        Route{"/api/v1/daily", PathCase::Exact, "HEAD", false, &Router::ApiDaily, "api_daily"},
        Route{"/api/v1/daily", PathCase::Exact, "OPTIONS", false, &Router::ApiPreflight,
              "api_daily"},
        Route{"/api/v1/jokes/{id}", PathCase::Exact, "GET", false, &Router::ApiJoke, "api_joke"},
        Route{"/api/v1/jokes/{id}", PathCase::Exact, "HEAD", false, &Router::ApiJoke, "api_joke"},
        Route{"/api/v1/jokes/{id}", PathCase::Exact, "OPTIONS", false, &Router::ApiPreflight,
              "api_joke"},
        Route{"/api/v1/jokes", PathCase::Exact, "GET", true, &Router::ApiList, "api_list"},
        Route{"/api/v1/jokes", PathCase::Exact, "HEAD", true, &Router::ApiList, "api_list"},
        Route{"/api/v1/jokes", PathCase::Exact, "OPTIONS", false, &Router::ApiPreflight,
              "api_list"},
        Route{"/api/v1/jokes", PathCase::Exact, "POST", true, &Router::ApiPublish, "api_publish"},
        Route{"/api/v1/search", PathCase::Exact, "GET", true, &Router::ApiSearch, "api_search"},
        Route{"/api/v1/search", PathCase::Exact, "HEAD", true, &Router::ApiSearch, "api_search"},
        Route{"/api/v1/search", PathCase::Exact, "OPTIONS", false, &Router::ApiPreflight,
              "api_search"},
        Route{"/api/v1/categories", PathCase::Exact, "GET", false, &Router::ApiCategories,
              "api_categories"},
        Route{"/api/v1/categories", PathCase::Exact, "HEAD", false, &Router::ApiCategories,
              "api_categories"},
        Route{"/api/v1/categories", PathCase::Exact, "OPTIONS", false, &Router::ApiPreflight,
              "api_categories"},
        // No OPTIONS: a page of another origin must not read a token.
        Route{"/api/v1/publish-token", PathCase::Exact, "GET", false, &Router::ApiPublishToken,
              "api_publish"},
        Route{"/api/v1/openapi.json", PathCase::Exact, "GET", false, &Router::ApiOpenApi,
              "api_openapi"},
        Route{"/api/v1/openapi.json", PathCase::Exact, "HEAD", false, &Router::ApiOpenApi,
              "api_openapi"},
        Route{"/api/v1/openapi.json", PathCase::Exact, "OPTIONS", false, &Router::ApiPreflight,
              "api_openapi"},
        // "today" before {id}, which would take it as a malformed id.
        Route{"/j/today", PathCase::Exact, "GET", false, &Router::TodayWebPage, "joke_page"},
        Route{"/j/today", PathCase::Exact, "HEAD", false, &Router::TodayWebPage, "joke_page"},
        Route{"/j/{id}", PathCase::Exact, "GET", false, &Router::JokeWebPage, "joke_page"},
        Route{"/j/{id}", PathCase::Exact, "HEAD", false, &Router::JokeWebPage, "joke_page"},
        Route{"/j/{id}/qr.svg", PathCase::Exact, "GET", false, &Router::JokeQrSvg, "joke_qr"},
        Route{"/j/{id}/qr.svg", PathCase::Exact, "HEAD", false, &Router::JokeQrSvg, "joke_qr"},
        Route{"/j/{id}/qr.png", PathCase::Exact, "GET", false, &Router::JokeQrPng, "joke_qr"},
        Route{"/j/{id}/qr.png", PathCase::Exact, "HEAD", false, &Router::JokeQrPng, "joke_qr"},
        // The moderation console: every page reads the session from the
        // database, and a login hashes a password, so all but the login
        // form and the script wait off the network threads.
        Route{"/admin", PathCase::Exact, "GET", false, &Router::AdminRoot, "admin"},
        Route{"/admin/", PathCase::Exact, "GET", true, &Router::AdminQueue, "admin"},
        Route{"/admin/login", PathCase::Exact, "GET", false, &Router::AdminLoginPage,
              "admin_login"},
        Route{"/admin/login", PathCase::Exact, "POST", true, &Router::AdminLogin, "admin_login"},
        Route{"/admin/logout", PathCase::Exact, "POST", true, &Router::AdminLogout, "admin"},
        Route{"/admin/decide", PathCase::Exact, "POST", true, &Router::AdminDecide, "admin"},
        Route{"/admin/published", PathCase::Exact, "GET", true, &Router::AdminPublished, "admin"},
        Route{"/admin/history", PathCase::Exact, "GET", true, &Router::AdminHistory, "admin"},
        Route{"/admin/console.js", PathCase::Exact, "GET", false, &Router::AdminScript, "admin"},
    };
    // The array has static storage, so the span and the addresses of its rows stay valid for the
    // life of the program. RouteNameIndex depends on those addresses.
    return kTable;
}

namespace {

using Route = Router::Route;

// The series the requests no route took count under.
constexpr std::string_view kUnroutedName = "none";

// Each row's place in RouteNames, found once rather than per request.
size_t RouteNameIndex(const Route& row) {
    // Filled on the first call, which C++ makes safe when several threads arrive together. Entry i
    // belongs to row i: the HEAD row of /Soft_Joke_New.asp is row 3 and "daily" is the second
    // distinct name, so indexes[3] is 1.
    static const std::vector<size_t> indexes = [] {
        std::span<const std::string_view> names = Router::RouteNames();
        std::vector<size_t> found;
        for (const Route& route : Router::Routes()) {
            // The search cannot miss, because RouteNames collects its names from these same rows.
            found.push_back(std::find(names.begin(), names.end(), route.name) - names.begin());
        }
        return found;
    }();
    // The row's position comes from pointer arithmetic, so the argument must be a reference into
    // the table itself; a copy of a row would give a meaningless offset.
    return indexes[static_cast<size_t>(&row - Router::Routes().data())];
}

// RouteNames appends kUnroutedName after all the table's names, so the last place is the unrouted
// one and the list is not empty, which keeps the subtraction from wrapping.
size_t UnroutedIndex() {
    return Router::RouteNames().size() - 1;
}

// Also hands back the values matched for placeholders such as {id}, which Dispatch passes on to
// the handler.
bool SamePath(const Route& route, std::string_view path, PathParameters& parameters) {
    return MatchRoutePath(route.path, path, route.pathCase, parameters);
}

// For callers that need only a yes or no and drop the parameters.
bool SamePath(const Route& route, std::string_view path) {
    PathParameters unused;
    return SamePath(route, path, unused);
}

// The pointee is const from here on, so anything to be changed, such as an extra header or
// closeConnection, must be set before the call.
std::shared_ptr<const Response> Shared(Response response) {
    return std::make_shared<const Response>(std::move(response));
}

// Answers that never change are made once and shared by every request.
const std::shared_ptr<const Response>& NotFound() {
    // A function-local static is initialised once even under concurrent first calls; later
    // requests only copy the pointer.
    static const auto response = Shared(MakeTextResponse(404, "not found"));
    return response;
}

// The API answers its errors as problem details; the desktop program's
// routes as they always did.
bool IsApiPath(std::string_view path) {
    // The trailing slash counts: "/api" alone is not an API path and gets the plain text 404.
    return path.starts_with("/api/");
}

// Two tests rather than one bare prefix, so that "/administrator" is not taken for a console path
// while "/admin" itself is.
bool IsAdminPath(std::string_view path) {
    return path == "/admin" || path.starts_with("/admin/");
}

const std::shared_ptr<const Response>& ApiNotFound() {
    static const auto response = Shared(ProblemResponse(
        PlainProblem(404, "No such resource.", "没有找到。"), /*crossOrigin=*/true));
    return response;
}

std::shared_ptr<const Response> NotAllowed(std::string_view path) {
    // Only called once a row has matched the path, so the list is not empty. For /api/v1/jokes it
    // is "GET, HEAD, OPTIONS, POST", in table order. It depends on the path, so this answer is
    // built per request, unlike the 404s.
    std::string allow = Router::AllowedMethods(path);
    if (IsApiPath(path)) {
        Response response = ProblemResponse(
            PlainProblem(405, "Allowed here: " + allow + ".", "不支持这个请求方法。"),
            /*crossOrigin=*/false);
        // head is raw header text here, so the line has to bring its own CRLF.
        response.head.append("Allow: ").append(allow).append("\r\n");
        return Shared(std::move(response));
    }
    return Shared(MakeTextResponse(405, "method not allowed", {{"Allow", allow}}));
}

const std::string& JokesUnavailableGbk() {
    // Encoded once. Should the encoding fail, the text is empty rather than the request failing;
    // the 503 status and headers are sent either way.
    static const std::string text = EncodeGbk("笑话服务暂时不可用，请稍后再试。").value_or("");
    return text;
}

// A missing parameter and one given with an empty value both come back as an empty string, so
// callers cannot tell them apart. The query is parsed anew on each call.
std::string QueryValue(const RequestTarget& target, const char* name) {
    FormFields query = ParseQueryLenient(target.query);
    auto found = query.find(name);
    return found == query.end() ? std::string() : found->second;
}

}  // namespace

// The services, store, clock and readiness are kept by reference, and events and admin as plain
// pointers, so all of them must outlive the router. Only update and proxies are taken over by
// value. A null admin turns the console off.
Router::Router(JokeService& jokes, SubmissionService& submissions, JokeStore& store,
               const Clock& clock, UpdateSettings update, TrustedProxies proxies,
               const Readiness& readiness, HandlerEvents* events, AdminConsole* admin)
    : jokes_(jokes),
      submissions_(submissions),
      store_(store),
      clock_(clock),
      update_(std::move(update)),
      proxies_(std::move(proxies)),
      readiness_(readiness),
      events_(events),
      admin_(admin),
      pages_(jokes, clock, submissions.ProgramWebHost()),
      storeErrors_(events),
      apiAnswers_(jokes) {}

// Looks only at rows marked mayBlock. HEAD /api/v1/search gives true; POST /healthz gives false,
// since its 405 needs no database. Because other rows are skipped, a blocking row placed behind a
// non-blocking one with the same method and an overlapping path would still give true, though
// Dispatch would run the earlier row.
bool Router::MayBlock(const Request& request) {
    std::optional<RequestTargetParts> target;
    for (const Route& route : Routes()) {
        // Most requests are GETs of a joke: the method rules them out before any parsing.
        if (!route.mayBlock || route.method != request.method) continue;
        // Split once, into views: this runs before every request's handler.
        if (!target) target = SplitRequestTarget(request.target);
        // Without a path no blocking row can match.
        if (!target) return false;
        if (SamePath(route, target->path)) return true;
    }
    return false;
}

// Gives an empty string when no row has the path. The separators put around both strings make the
// duplicate search compare whole methods: with "GET, HEAD" collected, ", HEAD, " is found in ",
// GET, HEAD, ", so a second HEAD row adds nothing.
std::string Router::AllowedMethods(std::string_view path) {
    std::string allow;
    for (const Route& route : Routes()) {
        // "/j/today" matches its own rows and those of "/j/{id}": each method once.
        if (!SamePath(route, path) ||
            (", " + allow + ", ").find(", " + std::string(route.method) + ", ") !=
                std::string::npos) {
            continue;
        }
        if (!allow.empty()) allow += ", ";
        allow += route.method;
    }
    return allow;
}

// A name's position in this list is the route index passed to RequestAnswered. Rows may share a
// name, as the GET and POST rows of /Index.asp do, and then count together. A new name in the
// middle of the table shifts the positions after it.
std::span<const std::string_view> Router::RouteNames() {
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> distinct;
        for (const Route& route : Routes()) {
            if (std::find(distinct.begin(), distinct.end(), route.name) == distinct.end()) {
                distinct.push_back(route.name);
            }
        }
        // Must stay last: UnroutedIndex takes the final position for this name.
        distinct.push_back(kUnroutedName);
        return distinct;
    }();
    return names;
}

std::shared_ptr<const Response> Router::Handle(const Request& request) {
    auto started =
        events_ ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
    // Set before the try block and filled in by reference, so when a handler throws, the failure
    // is still counted under the row that Dispatch had picked.
    size_t routeIndex = UnroutedIndex();
    std::shared_ptr<const Response> response;
    try {
        response = Dispatch(request, routeIndex);
    } catch (const StoreError& error) {
        // Keyed by the direct peer's address, not by a forwarded one.
        HttpOutcome outcome =
            storeErrors_.Record(error, ClientKey(request.peerAddress), "handling a request: ");
        // Zero seconds means no advice on when to retry, and then the header is left out.
        response = outcome.retryAfterSeconds
                       ? Shared(MakeTextResponse(
                             outcome.status, outcome.message,
                             {{"Retry-After", std::to_string(outcome.retryAfterSeconds)}}))
                       : Shared(MakeTextResponse(outcome.status, outcome.message));
    } catch (const std::exception& error) {
        // The exception's text goes to the log only; the client gets a fixed message.
        std::cerr << "jokeserver: " << error.what() << "\n";
        response = Shared(MakeTextResponse(500, "internal server error"));
    }
    // The time covers parsing, routing and the handler, but not sending the response. When events_
    // is null, neither clock reading is taken.
    if (events_) {
        events_->RequestAnswered(routeIndex, response->status,
                                 std::chrono::steady_clock::now() - started);
    }
    return response;
}

// routeIndex is changed only when a row's path matches. On a malformed target, a hidden console or
// an unknown path it keeps the caller's value, the unrouted index.
std::shared_ptr<const Response> Router::Dispatch(const Request& request, size_t& routeIndex) {
    std::optional<RequestTarget> target = ParseRequestTarget(request.target);
    if (!target) {
        Response response = MakeTextResponse(400, "malformed request target");
        // The connection is not kept for further requests after a target that could not be parsed.
        response.closeConnection = true;
        return Shared(std::move(response));
    }
    // match refers to target, a local of this function, so a handler must not keep the reference
    // after it returns.
    RouteMatch match{*target, {}};
    // Runs before the table is looked at, so a refused client gets the same 404 for every console
    // path and method and never a 405 that would show the path exists. It also ensures that admin_
    // is set whenever an Admin handler runs.
    if (IsAdminPath(target->path)) {
        // Off, or not for this client: as if there were no such pages at all.
        if (!admin_) return NotFound();
        match.client = admin_->ClientOf(request);
        if (!admin_->Allowed(match.client)) return NotFound();
    }
    bool pathKnown = false;
    // The walk goes on after a path match with the wrong method, since a later row may have the
    // right one. POST /api/v1/jokes first meets the GET row and is indexed as "api_list", then
    // reaches its own row and becomes "api_publish". A DELETE there finds no row of its own, keeps
    // "api_list" and ends in 405.
    for (const Route& route : Routes()) {
        if (!SamePath(route, target->path, match.parameters)) continue;
        // A method no row has counts under the path's first row.
        if (!pathKnown || route.method == request.method) routeIndex = RouteNameIndex(route);
        pathKnown = true;
        if (route.method == request.method) return (this->*route.handle)(request, match);
    }
    if (pathKnown) return NotAllowed(target->path);
    return IsApiPath(target->path) ? ApiNotFound() : NotFound();
}

std::shared_ptr<const Response> Router::RandomJoke(const Request&, const RouteMatch&) {
    return JokeAnswer(jokes_.NextRandom());
}

std::shared_ptr<const Response> Router::DailyJoke(const Request&, const RouteMatch&) {
    return JokeAnswer(jokes_.Daily());
}

// The publish page answers only with Action=Add (the program's "发布笑话"
// address); any other action is not found.
std::shared_ptr<const Response> Router::PublishPage(const Request&, const RouteMatch& match) {
    const RequestTarget& target = match.target;
    // Without an Action parameter the value is empty, so a bare /Index.asp is not found either.
    if (!EqualsIgnoringCase(QueryValue(target, "Action"), "Add")) return NotFound();
    return Shared(PublishForm(submissions_, QueryValue(target, "v")));
}

// Action and v are read from the query string even though this is a POST. A wrong Action is turned
// away before the submission is handled.
std::shared_ptr<const Response> Router::Publish(const Request& request, const RouteMatch& match) {
    const RequestTarget& target = match.target;
    if (!EqualsIgnoringCase(QueryValue(target, "Action"), "Add")) return NotFound();
    // The forwarded header counts only as far as proxies_ lets it, so the publish code should use
    // this address and not read the header itself.
    std::string client = ClientAddress(request.peerAddress, request.forwardedFor, proxies_);
    // Gets the router's own storeErrors_, so storage failures while publishing go to the same log
    // as those caught in Handle.
    return Shared(
        PublishPost(submissions_, request, client, QueryValue(target, "v"), storeErrors_, events_));
}

// The page depends on v, so it is rendered for each request. Under no-cache a stored copy has to
// be checked with the server before it is reused.
std::shared_ptr<const Response> Router::UpdatePage(const Request&, const RouteMatch& match) {
    const RequestTarget& target = match.target;
    return Shared(MakeResponse(200, "text/html; charset=utf-8",
                               RenderUpdatePage(update_, QueryValue(target, "v")),
                               {{"Cache-Control", "no-cache"}}));
}

// The process serves: nothing else is looked at, the database least of all.
std::shared_ptr<const Response> Router::Healthz(const Request&, const RouteMatch&) {
    static const auto response =
        Shared(MakeTextResponse(200, "ok", {{"Cache-Control", "no-store"}}));
    return response;
}

// Worth sending jokes to: the database answered its last look, jokes are
// loaded and no stop is under way.
std::shared_ptr<const Response> Router::Readyz(const Request&, const RouteMatch&) {
    // Each refusal is built afresh with its own reason; no-store keeps an old state from being
    // served out of a cache, and Retry-After asks for another try in 5 seconds.
    auto notReady = [](std::string_view why) {
        return Shared(
            MakeTextResponse(503, why, {{"Cache-Control", "no-store"}, {"Retry-After", "5"}}));
    };
    // The order decides which reason is shown: an instance that is stopping says so even when its
    // database is also unreachable.
    if (readiness_.draining) return notReady("not ready: stopping");
    if (!readiness_.storeReachable) return notReady("not ready: the database is unreachable");
    if (jokes_.ApprovedCount() == 0) return notReady("not ready: no jokes loaded");
    // Built the first time all three checks pass, then shared; the checks themselves run on each
    // request.
    static const auto ready =
        Shared(MakeTextResponse(200, "ready", {{"Cache-Control", "no-store"}}));
    return ready;
}

// The common end of RandomJoke and DailyJoke. A null joke means there is none to serve, and
// becomes a fixed 503 in GBK, matching the declared charset.
std::shared_ptr<const Response> Router::JokeAnswer(std::shared_ptr<const ServedJoke> joke) {
    if (!joke) {
        // The program shows any answer as the joke: this is what its user reads.
        static const auto response =
            Shared(MakeResponse(503, "text/plain; charset=GBK", JokesUnavailableGbk(),
                                {{"Cache-Control", "no-store"}, {"Retry-After", "60"}}));
        return response;
    }
    return desktopAnswers_.Joke(joke);
}

// This and the other Admin handlers use admin_ without a null check, because Dispatch answers 404
// for paths accepted by IsAdminPath while the console is off. A console row under any other path
// would lose that guarantee, and its match.client would be empty.
std::shared_ptr<const Response> Router::AdminRoot(const Request&, const RouteMatch&) {
    return Shared(admin_->Root());
}

std::shared_ptr<const Response> Router::AdminQueue(const Request& request,
                                                   const RouteMatch& match) {
    return Shared(admin_->Queue(request, match.client, match.target));
}

std::shared_ptr<const Response> Router::AdminLoginPage(const Request& request, const RouteMatch&) {
    return Shared(admin_->LoginPage(request));
}

std::shared_ptr<const Response> Router::AdminLogin(const Request& request,
                                                   const RouteMatch& match) {
    return Shared(admin_->Login(request, match.client));
}

std::shared_ptr<const Response> Router::AdminLogout(const Request& request,
                                                    const RouteMatch& match) {
    return Shared(admin_->Logout(request, match.client));
}

std::shared_ptr<const Response> Router::AdminDecide(const Request& request,
                                                    const RouteMatch& match) {
    return Shared(admin_->Decide(request, match.client));
}

std::shared_ptr<const Response> Router::AdminPublished(const Request& request,
                                                       const RouteMatch& match) {
    return Shared(admin_->Published(request, match.client, match.target));
}

std::shared_ptr<const Response> Router::AdminHistory(const Request& request,
                                                     const RouteMatch& match) {
    return Shared(admin_->History(request, match.client));
}

std::shared_ptr<const Response> Router::AdminScript(const Request&, const RouteMatch&) {
    return Shared(admin_->Script());
}

// The name given to Get must be the placeholder's name in the table's path, here {id}; the same
// holds for the two QR handlers. The value is passed on as text, and pages_ deals with ids that
// are malformed or unknown.
std::shared_ptr<const Response> Router::JokeWebPage(const Request& request,
                                                    const RouteMatch& match) {
    return pages_.Page(request, match.parameters.Get("id"));
}

std::shared_ptr<const Response> Router::TodayWebPage(const Request& request, const RouteMatch&) {
    return pages_.Today(request);
}

std::shared_ptr<const Response> Router::JokeQrSvg(const Request& request, const RouteMatch& match) {
    return pages_.QrSvgPicture(request, match.parameters.Get("id"));
}

std::shared_ptr<const Response> Router::JokeQrPng(const Request& request, const RouteMatch& match) {
    return pages_.QrPngPicture(request, match.parameters.Get("id"));
}

}  // namespace jokeserver
