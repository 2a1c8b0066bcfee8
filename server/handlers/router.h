// The handler layer: picks the route for a request from one table and turns
// service results and errors into responses.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <span>
#include <string_view>

#include "server/clock/clock.h"
#include "server/handlers/admin_console.h"
#include "server/handlers/api_answer_cache.h"
#include "server/handlers/desktop_answer_cache.h"
#include "server/handlers/error_mapping.h"
#include "server/handlers/handler_events.h"
#include "server/handlers/joke_pages.h"
#include "server/handlers/route_path.h"
#include "server/http/http_request.h"
#include "server/http/http_response.h"
#include "server/jokes/joke_service.h"
#include "server/pages/pages.h"
#include "server/publish/client_address.h"
#include "server/publish/submission_service.h"

namespace jokeserver {

struct RequestTarget;

// What a handler gets besides the request: the target and the path's parameters.
struct RouteMatch {
    const RequestTarget& target;
    PathParameters parameters;
    // On the console's routes, the client's address behind the trusted
    // proxies, worked out once for the request; empty on the others.
    std::string client = {};
};

// What /readyz answers from; the app keeps it up to date.
struct Readiness {
    // The last look at the database (each second) reached it.
    std::atomic<bool> storeReachable{true};
    // The instance stops: no new work should be sent to it.
    std::atomic<bool> draining{false};
};

class Router {
public:
    // events may be null (nothing counts the requests).
    // store: where lists and searches are read (jokes serves the rest from memory);
    // clock: when the joke of the day changes, for how long its answers may be kept.
    Router(JokeService& jokes, SubmissionService& submissions, JokeStore& store, const Clock& clock,
           UpdateSettings update, TrustedProxies proxies, const Readiness& readiness,
           HandlerEvents* events = nullptr, AdminConsole* admin = nullptr);

    // Returns the answer to the request; never throws.
    std::shared_ptr<const Response> Handle(const Request& request);

    // Returns whether handling may wait on the database, so the server runs it
    // away from the threads that serve jokes.
    static bool MayBlock(const Request& request);

    // The routes' names in the order the table first names them, then "none",
    // the last, under which the requests that match no route count: the series
    // of the requests counted per route.
    static std::span<const std::string_view> RouteNames();

    struct Route;
    // The route table; every request goes to the first row whose path matches
    // its path and whose method is its method.
    static std::span<const Route> Routes();

    // The methods of the rows whose path matches, as Allow lists them.
    static std::string AllowedMethods(std::string_view path);

private:
    std::shared_ptr<const Response> Dispatch(const Request& request, size_t& routeIndex);
    std::shared_ptr<const Response> RandomJoke(const Request&, const RouteMatch&);
    std::shared_ptr<const Response> DailyJoke(const Request&, const RouteMatch&);
    std::shared_ptr<const Response> PublishPage(const Request&, const RouteMatch&);
    std::shared_ptr<const Response> Publish(const Request&, const RouteMatch&);
    std::shared_ptr<const Response> UpdatePage(const Request&, const RouteMatch&);
    std::shared_ptr<const Response> Healthz(const Request&, const RouteMatch&);
    std::shared_ptr<const Response> Readyz(const Request&, const RouteMatch&);
    std::shared_ptr<const Response> JokeAnswer(std::shared_ptr<const ServedJoke> joke);
    // The jokes' web pages and QR code pictures (joke_pages.h).
    std::shared_ptr<const Response> JokeWebPage(const Request&, const RouteMatch&);
    std::shared_ptr<const Response> TodayWebPage(const Request&, const RouteMatch&);
    std::shared_ptr<const Response> JokeQrSvg(const Request&, const RouteMatch&);
    std::shared_ptr<const Response> JokeQrPng(const Request&, const RouteMatch&);

    // The moderation console (admin_console.h); 404 while it is off.
    std::shared_ptr<const Response> AdminRoot(const Request&, const RouteMatch&);
    std::shared_ptr<const Response> AdminQueue(const Request&, const RouteMatch&);
    std::shared_ptr<const Response> AdminLoginPage(const Request&, const RouteMatch&);
    std::shared_ptr<const Response> AdminLogin(const Request&, const RouteMatch&);
    std::shared_ptr<const Response> AdminLogout(const Request&, const RouteMatch&);
    std::shared_ptr<const Response> AdminDecide(const Request&, const RouteMatch&);
    std::shared_ptr<const Response> AdminPublished(const Request&, const RouteMatch&);
    std::shared_ptr<const Response> AdminHistory(const Request&, const RouteMatch&);
    std::shared_ptr<const Response> AdminScript(const Request&, const RouteMatch&);

    // The JSON API (api_routes.cpp).
    std::shared_ptr<const Response> ApiRandom(const Request&, const RouteMatch&);
    std::shared_ptr<const Response> ApiDaily(const Request&, const RouteMatch&);
    std::shared_ptr<const Response> ApiJoke(const Request&, const RouteMatch&);
    std::shared_ptr<const Response> ApiList(const Request&, const RouteMatch&);
    std::shared_ptr<const Response> ApiSearch(const Request&, const RouteMatch&);
    std::shared_ptr<const Response> ApiCategories(const Request&, const RouteMatch&);
    std::shared_ptr<const Response> ApiPublishToken(const Request&, const RouteMatch&);
    std::shared_ptr<const Response> ApiPublish(const Request&, const RouteMatch&);
    std::shared_ptr<const Response> ApiOpenApi(const Request&, const RouteMatch&);
    std::shared_ptr<const Response> ApiPreflight(const Request&, const RouteMatch&);
    std::shared_ptr<const Response> ApiPage(const Request& request, const RouteMatch& match,
                                            bool search);
    std::shared_ptr<const Response> ApiStoreProblem(const StoreError& error,
                                                    const std::string& client, bool crossOrigin);

    JokeService& jokes_;
    SubmissionService& submissions_;
    JokeStore& store_;
    const Clock& clock_;
    UpdateSettings update_;
    TrustedProxies proxies_;
    const Readiness& readiness_;
    HandlerEvents* events_;
    AdminConsole* admin_;  // null: the console is off
    JokePages pages_;
    // Storage failures: while the database is away, one line per 10 s sums them up.
    StoreErrorLog storeErrors_;
    ApiAnswerCache apiAnswers_;
    DesktopAnswerCache desktopAnswers_;
};

}  // namespace jokeserver
