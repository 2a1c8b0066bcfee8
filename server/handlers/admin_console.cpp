#include "server/handlers/admin_console.h"

#include <array>
#include <vector>

#include "server/admin/moderator_name.h"
#include "server/admin/password_hash.h"
#include "server/http/request_target.h"
#include "server/http/server_log.h"
#include "server/http/url_encoding.h"
#include "server/pages/admin_pages.h"
#include "server/publish/crypto.h"

namespace jokeserver {

namespace {

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kLoginTokenCookie = "jokeserver_login";
constexpr std::string_view kFailedLogin = "用户名或密码不正确。";

bool IsFormContentType(std::string_view contentType) {
    std::string_view type = contentType.substr(0, contentType.find(';'));
    while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
    return EqualsIgnoringCase(type, "application/x-www-form-urlencoded");
}

// A name or address in the log on one line, whatever the client sent.
std::string Printable(std::string_view text) {
    std::string printable;
    for (unsigned char c : text.substr(0, 64)) {
        printable += c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c);
    }
    return printable;
}

std::string Cookie(std::string_view name, std::string_view value, bool tls,
                   std::string_view more = {}) {
    std::string cookie = std::string(name) + "=" + std::string(value) +
                         "; Path=/; HttpOnly; SameSite=Strict" + std::string(more);
    if (tls) cookie += "; Secure";
    return cookie;
}

}  // namespace

std::string_view AdminConsole::SessionCookieName(bool tls) {
    // __Host-: the browser takes it only from a secure origin, for its host
    // alone, with Path=/, so neither a sibling domain nor plain HTTP can plant
    // or overwrite it.
    return tls ? "__Host-jokeserver_session" : "jokeserver_session";
}

AdminConsole::AdminConsole(JokeStore& store, JokeService& jokes, const Clock& clock,
                           const FormTokens& tokens, LoginLimit& logins, TrustedProxies proxies,
                           std::string programWebHost, AdminSettings settings,
                           HandlerEvents* events)
    : store_(store),
      jokes_(jokes),
      clock_(clock),
      tokens_(tokens),
      proxies_(std::move(proxies)),
      programWebHost_(std::move(programWebHost)),
      settings_(std::move(settings)),
      events_(events),
      sessions_(store, clock, settings_.sessions),
      limiter_(logins) {}

void AdminConsole::Log(const std::string& line) {
    LogServerLine(line);
}

std::string AdminConsole::ClientOf(const Request& request) const {
    return ClientAddress(request.peerAddress, request.forwardedFor, proxies_);
}

bool AdminConsole::Allowed(std::string_view client) const {
    if (!settings_.networks) return true;
    std::optional<IpAddress> address = ParseIpAddress(client);
    return address && settings_.networks->Contains(*address);
}

// Only a trusted proxy says how the browser reached it; anyone else could
// claim TLS and get a cookie without Secure taken for a secure one.
bool AdminConsole::ViaTls(const Request& request) const {
    std::optional<IpAddress> peer = ParseIpAddress(request.peerAddress);
    return peer && proxies_.Contains(*peer) && EqualsIgnoringCase(request.forwardedProto, "https");
}

AdminConsole::Caller AdminConsole::Identify(const Request& request, const std::string& client) {
    Caller caller;
    caller.client = client;
    caller.tls = ViaTls(request);
    caller.cookieValue = std::string(CookieValue(request.cookie, SessionCookieName(caller.tls)));
    if (!caller.cookieValue.empty()) caller.session = sessions_.Resolve(caller.cookieValue);
    return caller;
}

// A state-changing request must come from our own pages: the browser says so
// in Sec-Fetch-Site and Origin where it sends them. The CSRF token is checked
// besides; this refuses a forged post before any work.
// Sec-Fetch-Site decides where a browser sends it; else Origin. Under
// Referrer-Policy no-referrer a browser sends "Origin: null" even with a post
// from our own page, which says nothing either way: the token decides then.
bool AdminConsole::FromOurOrigin(const Request& request, bool tls) const {
    if (!request.fetchSite.empty()) return request.fetchSite == "same-origin";
    if (request.origin.empty() || request.origin == "null") return true;
    return request.origin == std::string(tls ? "https://" : "http://") + request.host;
}

Response AdminConsole::Page(unsigned status, std::string body,
                            std::initializer_list<Header> extra) {
    // nosniff comes with every HTML answer (MakeResponse).
    std::vector<Header> headers{{"Cache-Control", "no-store"},
                                {"Content-Security-Policy", AdminSecurityPolicy()},
                                {"X-Frame-Options", "DENY"},
                                {"Referrer-Policy", "no-referrer"}};
    headers.insert(headers.end(), extra.begin(), extra.end());
    return MakeResponse(status, kHtml, std::make_shared<const std::string>(std::move(body)),
                        std::span<const Header>(headers));
}

Response AdminConsole::Redirect(std::string_view location, std::string_view cookie) {
    if (cookie.empty()) return Page(303, "", {{"Location", location}});
    return Page(303, "", {{"Location", location}, {"Set-Cookie", cookie}});
}

Response AdminConsole::NotFound() {
    return MakeTextResponse(404, "not found");
}

Response AdminConsole::Forbidden(std::string_view why) {
    return Page(403, "<!DOCTYPE html>\n<title>403</title>\n<p>" + std::string(why) + "</p>\n");
}

std::string AdminConsole::LoginTokenCookie(const std::string& token, bool tls) const {
    return Cookie(kLoginTokenCookie, token, tls);
}

Response AdminConsole::LoginForm(unsigned status, const Request& request, std::string name,
                                 std::string message, std::string_view retryAfter) {
    const bool tls = ViaTls(request);
    AdminLoginModel model;
    model.formToken = tokens_.Issue();
    model.name = std::move(name);
    model.message = std::move(message);
    std::string cookie = LoginTokenCookie(model.formToken, tls);
    if (!retryAfter.empty()) {
        return Page(status, RenderAdminLoginPage(model),
                    {{"Set-Cookie", cookie}, {"Retry-After", retryAfter}});
    }
    return Page(status, RenderAdminLoginPage(model), {{"Set-Cookie", cookie}});
}

Response AdminConsole::Root() {
    return Redirect("/admin/");
}

Response AdminConsole::Script() {
    return MakeResponse(200, "text/javascript; charset=utf-8", std::string(AdminScript()),
                        {{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}});
}

Response AdminConsole::LoginPage(const Request& request) {
    return LoginForm(200, request, "", "");
}

Response AdminConsole::Login(const Request& request, const std::string& client) {
    const Caller caller = Identify(request, client);
    if (!IsFormContentType(request.contentType) || !FromOurOrigin(request, caller.tls)) {
        return Forbidden("请从审核登录页登录。");
    }
    std::optional<FormFields> fields = ParseFormFields(request.body);
    if (!fields) return MakeTextResponse(400, "malformed form body");
    const std::string name = (*fields)["name"];
    const std::string password = (*fields)["password"];
    // The login form's own token: another site can't log a browser in as its moderator.
    if (!tokens_.IsValid((*fields)["csrf"], CookieValue(request.cookie, kLoginTokenCookie))) {
        return LoginForm(403, request, name, "登录页已过期，请再试一次。");
    }
    const std::string clientKey = ClientKey(caller.client);
    if (std::chrono::seconds wait = limiter_.WaitBefore(name, clientKey, clock_.Now());
        wait.count() > 0) {
        if (events_) events_->LoginAttempted(LoginResult::Limited);
        Log("moderator login refused for now (too many failures): \"" + Printable(name) +
            "\" from " + caller.client);
        const std::string seconds = std::to_string(wait.count());
        return LoginForm(429, request, name, "尝试次数太多，请 " + seconds + " 秒后再试。",
                         seconds);
    }
    // An unknown name costs the same as a wrong password: it is checked
    // against a hash of a password nobody has. So does a name no moderator can
    // have, which the store is never asked about.
    std::optional<ModeratorRecord> moderator =
        password.size() <= kMaxPasswordBytes && ModeratorNameProblem(name).empty()
            ? store_.FindModerator(name)
            : std::nullopt;
    const bool matches = VerifyPassword(moderator ? moderator->passwordHash : DummyPasswordHash(),
                                        std::string_view(password).substr(0, kMaxPasswordBytes));
    if (!moderator || !matches) {
        // Counted from when it is known, after the hash: the delay is then
        // whole from the answer on, not partly spent hashing.
        limiter_.Failed(name, clientKey, clock_.Now());
        if (events_) events_->LoginAttempted(LoginResult::Failed);
        Log("moderator login failed: \"" + Printable(name) + "\" from " + caller.client);
        return LoginForm(401, request, name, std::string(kFailedLogin));
    }
    limiter_.Succeeded(name, clientKey);
    // Never the session the browser brought: a planted id would be the
    // attacker's way in. It ends, and a new one begins.
    if (!caller.cookieValue.empty()) sessions_.End(caller.cookieValue);
    StartedSession started = sessions_.Start(moderator->name, caller.client);
    if (events_) events_->LoginAttempted(LoginResult::Ok);
    Log("moderator " + Printable(moderator->name) + " logged in from " + caller.client);
    return Redirect("/admin/",
                    Cookie(SessionCookieName(caller.tls), started.cookieValue, caller.tls));
}

Response AdminConsole::Logout(const Request& request, const std::string& client) {
    const Caller caller = Identify(request, client);
    if (!caller.session) return Redirect("/admin/login");
    std::optional<FormFields> fields = ParseFormFields(request.body);
    if (!FromOurOrigin(request, caller.tls) || !fields ||
        !EqualInConstantTime((*fields)["csrf"], caller.session->csrfToken)) {
        return Forbidden("请求来源不对。");
    }
    sessions_.End(caller.cookieValue);
    Log("moderator " + Printable(caller.session->moderator) + " logged out from " + caller.client);
    return Redirect("/admin/login",
                    Cookie(SessionCookieName(caller.tls), "", caller.tls, "; Max-Age=0"));
}

}  // namespace jokeserver
