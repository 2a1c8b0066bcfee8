// The moderation console's pages: the login, the queue of pending jokes, the
// published jokes, the record of decisions. Every joke, name and address is
// escaped; no page has inline script (the console's one script is a file of
// its own, AdminScript) and each carries AdminSecurityPolicy.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace jokeserver {

struct AdminLoginModel {
    std::string formToken;  // the login form's own token against login CSRF
    std::string name;       // as typed, when the form comes back
    std::string message;    // why the last try failed; "" for none
};

struct AdminCategoryChoice {
    int64_t id = 0;
    std::string name;
    bool chosen = false;
};

struct AdminSimilarJoke {
    int64_t id = 0;
    std::string text;
};

struct AdminPendingJoke {
    int64_t id = 0;
    std::string desktopText;  // the text as the desktop program shows it (GBK and back)
    std::string text;         // as stored, for the edit box
    std::string author;
    std::string submittedAt;  // local time, formatted
    std::string client;       // the poster's address
    int qrVersion = 0;        // 0: the program draws no code for it (it would not scan)
    std::string qrSvg;        // the code as an SVG element; "" when none
    std::vector<AdminCategoryChoice> categories;
    std::vector<AdminSimilarJoke> similar;  // published jokes most alike, the closest first
};

// What every console page shows at its top.
struct AdminFrame {
    std::string moderator;
    std::string csrfToken;  // every form of the page sends it back
    std::string message;    // the outcome of the last action; "" for none
    bool messageIsError = false;
    std::string signatureLine;  // the line the program's QR codes end with
};

struct AdminQueueModel {
    AdminFrame frame;
    std::vector<AdminPendingJoke> jokes;  // oldest first
};

struct AdminPublishedJoke {
    int64_t id = 0;
    std::string text;
    std::string author;
    std::string when;  // approved or retracted at, formatted
};

struct AdminPublishedModel {
    AdminFrame frame;
    std::string search;  // the text searched for, "" for the newest
    std::vector<AdminPublishedJoke> published;
    std::vector<AdminPublishedJoke> retracted;
};

struct AdminDecision {
    std::string when;
    std::string action;
    int64_t jokeId = 0;
    std::string moderator;
    std::string client;
    std::string textBefore;
    std::string textAfter;
};

struct AdminHistoryModel {
    AdminFrame frame;
    std::vector<AdminDecision> decisions;  // the newest first
};

std::string RenderAdminLoginPage(const AdminLoginModel& model);
std::string RenderAdminQueuePage(const AdminQueueModel& model);
std::string RenderAdminPublishedPage(const AdminPublishedModel& model);
std::string RenderAdminHistoryPage(const AdminHistoryModel& model);

// The console's script: keyboard shortcuts (j/k next and previous joke, a
// approve, r reject, e edit) and the "select all" box. Served at AdminScriptPath.
std::string_view AdminScript();
inline constexpr std::string_view kAdminScriptPath = "/admin/console.js";

// The policy of every console answer: the site's own script file only, no
// inline script, this style sheet, no frame around it, forms to itself only.
const std::string& AdminSecurityPolicy();

}  // namespace jokeserver
