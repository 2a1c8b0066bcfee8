// The moderation console at /admin/: the login, the sessions and the pages a
// moderator decides on. Off unless the operator turns it on; when a list of
// networks is given, clients outside them get 404 as if it were off.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "server/admin/login_limit.h"
#include "server/admin/moderator_sessions.h"
#include "server/clock/clock.h"
#include "server/handlers/handler_events.h"
#include "server/http/http_request.h"
#include "server/http/http_response.h"
#include "server/jokes/joke_service.h"
#include "server/publish/client_address.h"
#include "server/publish/form_tokens.h"
#include "server/store/joke_store.h"

namespace jokeserver {

struct RequestTarget;

struct AdminSettings {
    // Clients the console answers; nullopt: any.
    std::optional<TrustedProxies> networks;
    SessionLimits sessions;
};

class AdminConsole {
public:
    // proxies: whose X-Forwarded-For and X-Forwarded-Proto are believed;
    // tokens sign the login form's token; logins counts the failed logins
    // (in memory, or shared by every instance); events may be null.
    AdminConsole(JokeStore& store, JokeService& jokes, const Clock& clock, const FormTokens& tokens,
                 LoginLimit& logins, TrustedProxies proxies, std::string programWebHost,
                 AdminSettings settings, HandlerEvents* events);

    // The client's address behind the trusted proxies: worked out once per
    // request by the router, which asks Allowed with it and passes it on.
    std::string ClientOf(const Request& request) const;
    // Whether the client may see the console at all (--admin-network).
    bool Allowed(std::string_view client) const;

    // Each answers one route of the console (see Router::Routes) to a client
    // the router found Allowed.
    Response LoginPage(const Request& request);
    Response Login(const Request& request, const std::string& client);
    Response Logout(const Request& request, const std::string& client);
    Response Queue(const Request& request, const std::string& client, const RequestTarget& target);
    Response Published(const Request& request, const std::string& client,
                       const RequestTarget& target);
    Response History(const Request& request, const std::string& client);
    Response Decide(const Request& request, const std::string& client);
    Response Script();
    Response Root();

    // The cookie names, for tests: over TLS with the __Host- prefix.
    static std::string_view SessionCookieName(bool tls);

private:
    // Who asks.
    struct Caller {
        std::string client;  // the client's address behind trusted proxies
        bool tls = false;    // the browser reached the proxy over TLS, as a trusted proxy says
        std::string cookieValue;
        std::optional<SessionRecord> session;
    };
    Caller Identify(const Request& request, const std::string& client);
    bool ViaTls(const Request& request) const;
    bool FromOurOrigin(const Request& request, bool tls) const;
    Response Page(unsigned status, std::string body, std::initializer_list<Header> extra = {});
    Response Redirect(std::string_view location, std::string_view cookie = {});
    Response NotFound();
    Response Forbidden(std::string_view why);
    Response LoginForm(unsigned status, const Request& request, std::string name,
                       std::string message, std::string_view retryAfter = {});
    std::string LoginTokenCookie(const std::string& token, bool tls) const;
    std::string MessageOf(const RequestTarget& target, bool& isError);
    void Log(const std::string& line);

    JokeStore& store_;
    JokeService& jokes_;
    const Clock& clock_;
    const FormTokens& tokens_;
    TrustedProxies proxies_;
    std::string programWebHost_;
    AdminSettings settings_;
    HandlerEvents* events_;
    ModeratorSessions sessions_;
    LoginLimit& limiter_;
};

}  // namespace jokeserver
