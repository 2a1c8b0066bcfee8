/*
 * Builds the moderation console's pages as strings from the models it is given, along with the
 * script and the security policy that go with them. The pages for a logged-in moderator open with
 * a shared start that writes the menu, the logout form and the last action's message, then add
 * their own body and the common end; the login page has no moderator yet and starts plainly.
 * Decisions leave through forms posted to one address, where the pressed button's value names the
 * action. The style sheet is used twice, in the page and in the policy's hash, so both must come
 * from the same function.
 */
#include "server/pages/admin_pages.h"

#include "server/pages/page_frame.h"
#include "server/text/html.h"

namespace jokeserver {
namespace {

// Page-specific rules that follow the site's own. The classes are a contract with the markup and
// the script: "current", for one, is set by AdminScript on the item the keys act on.
std::string_view AdminStyle() {
    return "body{max-width:60em}.item{border:1px solid #ccc;padding:.5em 1em;margin:1em 0}"
           ".item.current{border-color:#1565c0;box-shadow:0 0 0 2px #1565c0}"
           ".joke{white-space:pre-wrap;font-size:1.1em;line-height:1.5;background:#fafafa;"
           "padding:.5em}.signature{color:#555}.meta{color:#555;font-size:.9em}"
           ".qr svg{width:160px;height:160px}.message{padding:.5em;background:#e3f2fd}"
           "nav a{margin-right:1em}nav form{display:inline}table{border-collapse:collapse}"
           "td,th{border:1px solid #ccc;padding:.3em;vertical-align:top}";
}

std::string Escape(std::string_view text) {
    return EscapeHtml(text);
}

std::string Number(int64_t value) {
    return std::to_string(value);
}

// For forms on pages that have an AdminFrame. The login form has none and writes a field of the
// same name with its own token.
std::string CsrfField(const AdminFrame& frame) {
    return "<input type=\"hidden\" name=\"csrf\" value=\"" + Escape(frame.csrfToken) + "\">";
}

// Leaves the body open, so the caller has to append kPageEnd. The logout form is closed within the
// menu, which matters because HTML forms can't be nested and callers open their own afterwards.
// The title is passed raw to PageStart, which escapes it for the head, and is escaped again here
// for the heading.
std::string Start(std::string_view title, const AdminFrame& frame) {
    std::string html = PageStart(title, AdminStyle());
    // The script has to be loaded from an address, as the policy allows no inline script. With
    // defer it runs once the page is parsed.
    html += "<script src=\"" + std::string(kAdminScriptPath) + "\" defer></script>\n";
    html +=
        "<nav><a href=\"/admin/\">待审</a><a href=\"/admin/published\">已发布</a>"
        "<a href=\"/admin/history\">记录</a><span id=\"moderator\">" +
        Escape(frame.moderator) + "</span> <form method=\"post\" action=\"/admin/logout\">" +
        CsrfField(frame) + "<button id=\"logout\">退出</button></form></nav>\n";
    html += "<h1>" + Escape(title) + "</h1>\n";
    if (!frame.message.empty()) {
        html += std::string("<p id=\"message\" class=\"message") +
                (frame.messageIsError ? " error" : "") + "\">" + Escape(frame.message) + "</p>\n";
    }
    return html;
}

// A button of the decision form: `action:id`, or a bulk action.
std::string Button(std::string_view action, int64_t id, std::string_view label,
                   std::string_view key = {}) {
    // The action and ID travel together in one value: Button("approve", 42, ...) posts
    // do=approve:42, and a browser sends only the button that was pressed. Action, label and key
    // go in unescaped, so they must stay fixed words as in the calls below.
    std::string html = "<button name=\"do\" value=\"" + std::string(action) + ":" + Number(id) +
                       "\" class=\"" + std::string(action) + "\"";
    // The script finds a button by this attribute within the current item; without a key the
    // button works by click alone.
    if (!key.empty()) html += " data-key=\"" + std::string(key) + "\"";
    return html + ">" + std::string(label) + "</button>";
}

// All pending jokes share one form, so each field name carries the joke's ID: for joke 42 the
// names are sel-42, text-42 and cat-42-3 for category 3. Dropping the ID would make the fields of
// different jokes collide when the form is posted.
std::string PendingItem(const AdminPendingJoke& joke, const AdminFrame& frame) {
    const std::string id = Number(joke.id);
    std::string html = "<section class=\"item\" id=\"joke-" + id + "\" data-id=\"" + id + "\">\n";
    html += "<p><label><input type=\"checkbox\" name=\"sel-" + id + "\" class=\"select\"> #" + id +
            "</label> <span class=\"meta\">" + Escape(joke.submittedAt) + " · 来自 " +
            Escape(joke.client.empty() ? "—" : joke.client) + " · 作者 <span class=\"author\">" +
            Escape(joke.author.empty() ? "佚名" : joke.author) + "</span></span></p>\n";
    // As the program shows it: its lines, then the signature its QR code carries.
    html += "<div class=\"joke\">" + Escape(joke.desktopText) + "</div>\n";
    html += "<p class=\"signature\">" + Escape(frame.signatureLine) + "</p>\n";
    // The SVG is inserted as markup, the one string of the joke that is not escaped here, so the
    // caller must supply a finished element and never text from a poster. Version 0 shows the
    // refusal instead; the joke can still be decided on.
    if (joke.qrVersion > 0) {
        html += "<p class=\"qr\">" + joke.qrSvg + "<br>二维码版本 " + Number(joke.qrVersion) +
                "，可以扫描</p>\n";
    } else {
        html += "<p class=\"qr error\">笑话太长，无法生成二维码（扫不出来）</p>\n";
    }
    if (!joke.similar.empty()) {
        html += "<details open><summary>相似的已发布笑话</summary><ul class=\"similar\">";
        for (const AdminSimilarJoke& similar : joke.similar) {
            html += "<li>#" + Number(similar.id) + " " + Escape(similar.text) + "</li>";
        }
        html += "</ul></details>\n";
    }
    // Boxes start ticked where `chosen` is set. A browser sends nothing for an unticked box, so a
    // category's absence from the post is the sign that it was cleared.
    if (!joke.categories.empty()) {
        html += "<p>分类：";
        for (const AdminCategoryChoice& category : joke.categories) {
            html += "<label><input type=\"checkbox\" name=\"cat-" + id + "-" + Number(category.id) +
                    "\"" + (category.chosen ? " checked" : "") + "> " + Escape(category.name) +
                    "</label> ";
        }
        html += "</p>\n";
    }
    // The box is filled with the stored text, not the desktop rendering shown above, so an edit
    // starts from the original characters. Being part of the shared form, it is posted even while
    // folded shut.
    html += "<details class=\"edit\"><summary>修改后发布</summary><textarea name=\"text-" + id +
            "\" rows=\"6\">" + Escape(joke.text) + "</textarea>" +
            Button("edit", joke.id, "修改并发布", "e") + "</details>\n";
    html += "<p>" + Button("approve", joke.id, "发布 (a)", "a") + " " +
            Button("reject", joke.id, "拒绝 (r)", "r") + "</p>\n</section>\n";
    return html;
}

}  // namespace

// After a failed try the name is filled in again from the model, while the password field has no
// value and must be typed anew.
std::string RenderAdminLoginPage(const AdminLoginModel& model) {
    std::string html = PageStart("审核登录", AdminStyle());
    html += "<h1>审核登录</h1>\n";
    if (!model.message.empty()) {
        html += "<p id=\"message\" class=\"error\">" + Escape(model.message) + "</p>\n";
    }
    html +=
        "<form method=\"post\" action=\"/admin/login\">\n"
        "<input type=\"hidden\" name=\"csrf\" value=\"" +
        Escape(model.formToken) +
        "\">\n"
        "<p><label>用户名 <input name=\"name\" id=\"name\" autocomplete=\"username\" "
        "required value=\"" +
        Escape(model.name) +
        "\"></label></p>\n"
        "<p><label>密码 <input type=\"password\" name=\"password\" id=\"password\" "
        "autocomplete=\"current-password\" required></label></p>\n"
        "<p><button id=\"login\">登录</button></p>\n</form>\n";
    html += kPageEnd;
    return html;
}

// The selection boxes, the edit boxes and all the buttons have to sit inside the one form, or a
// browser would leave them out of the post.
std::string RenderAdminQueuePage(const AdminQueueModel& model) {
    std::string html = Start("待审笑话", model.frame);
    html += "<p class=\"meta\">快捷键：j 下一个，k 上一个，a 发布，r 拒绝，e 修改。" +
            Number(static_cast<int64_t>(model.jokes.size())) + " 个待审。</p>\n";
    // An empty queue ends the page early, with no form or bulk buttons. The script copes with
    // that: it checks for the select-all box and for items before using them.
    if (model.jokes.empty()) {
        html += "<p id=\"empty\">没有待审的笑话。</p>\n";
        return html + std::string(kPageEnd);
    }
    html += "<form method=\"post\" action=\"/admin/decide\" id=\"queue\">\n" +
            CsrfField(model.frame) + "\n";
    // The bulk values carry no ID, unlike the per-joke buttons; which jokes are meant shows in the
    // sel- boxes posted along with them. The select-all box has no name, so it is not posted
    // itself.
    html +=
        "<p><label><input type=\"checkbox\" id=\"select-all\"> 全选</label> "
        "<button name=\"do\" value=\"approve-selected\" id=\"approve-selected\">发布所选"
        "</button> <button name=\"do\" value=\"reject-selected\" id=\"reject-selected\">"
        "拒绝所选</button></p>\n";
    for (const AdminPendingJoke& joke : model.jokes) html += PendingItem(joke, model.frame);
    html += "</form>\n";
    html += kPageEnd;
    return html;
}

// Two forms with different methods: the search is a GET that changes nothing and carries no token,
// with the searched text put back in its field; the second form posts decisions and spans both
// tables.
std::string RenderAdminPublishedPage(const AdminPublishedModel& model) {
    std::string html = Start("已发布的笑话", model.frame);
    html +=
        "<form method=\"get\" action=\"/admin/published\"><input name=\"q\" id=\"search\" "
        "value=\"" +
        Escape(model.search) + "\" placeholder=\"查找\"> <button>查找</button></form>\n";
    html += "<form method=\"post\" action=\"/admin/decide\">" + CsrfField(model.frame) + "\n";
    html +=
        "<table id=\"published\"><tr><th>#</th><th>笑话</th><th>作者</th><th>发布</th>"
        "<th></th></tr>\n";
    for (const AdminPublishedJoke& joke : model.published) {
        html += "<tr id=\"published-" + Number(joke.id) + "\"><td>" + Number(joke.id) +
                "</td><td class=\"joke\">" + Escape(joke.text) + "</td><td>" + Escape(joke.author) +
                "</td><td>" + Escape(joke.when) + "</td><td>" + Button("retract", joke.id, "撤回") +
                "</td></tr>\n";
    }
    html +=
        "</table>\n<h2>已撤回</h2>\n<table id=\"retracted\"><tr><th>#</th><th>笑话</th>"
        "<th>作者</th><th>撤回</th><th></th></tr>\n";
    // Same row as above with another ID prefix and the opposite action, so that a retracted joke
    // can be restored.
    for (const AdminPublishedJoke& joke : model.retracted) {
        html += "<tr id=\"retracted-" + Number(joke.id) + "\"><td>" + Number(joke.id) +
                "</td><td class=\"joke\">" + Escape(joke.text) + "</td><td>" + Escape(joke.author) +
                "</td><td>" + Escape(joke.when) + "</td><td>" + Button("restore", joke.id, "恢复") +
                "</td></tr>\n";
    }
    html += "</table>\n</form>\n";
    html += kPageEnd;
    return html;
}

// A read-only table: its sole form is the logout in the menu. A decision without a changed text or
// client simply leaves those cells empty.
std::string RenderAdminHistoryPage(const AdminHistoryModel& model) {
    std::string html = Start("审核记录", model.frame);
    html +=
        "<table id=\"history\"><tr><th>时间</th><th>操作</th><th>笑话</th><th>审核人</th>"
        "<th>来自</th><th>原文</th><th>改后</th></tr>\n";
    for (const AdminDecision& decision : model.decisions) {
        html += "<tr><td>" + Escape(decision.when) + "</td><td>" + Escape(decision.action) +
                "</td><td>#" + Number(decision.jokeId) + "</td><td>" + Escape(decision.moderator) +
                "</td><td>" + Escape(decision.client) + "</td><td class=\"joke\">" +
                Escape(decision.textBefore) + "</td><td class=\"joke\">" +
                Escape(decision.textAfter) + "</td></tr>\n";
    }
    html += "</table>\n";
    html += kPageEnd;
    return html;
}

// The index is clamped, so with three jokes j on the last computes min(2, 3) = 2 and stays there.
// Keys are ignored with Ctrl, Meta or Alt held and while an input or text area has the focus, so
// typing an edit decides nothing. For a and r it clicks the current item's button, so the form is
// posted just as by mouse. preventDefault is reached only for handled keys; it also keeps the e
// that opens the edit box from being typed into it.
std::string_view AdminScript() {
    return R"js(// Keyboard use of the moderation console: j/k move between the jokes,
// a approves, r rejects, e opens the edit box of the current one.
"use strict";
document.addEventListener("DOMContentLoaded", () => {
  const items = Array.from(document.querySelectorAll(".item"));
  let current = 0;
  const show = (index) => {
    if (items.length === 0) return;
    current = Math.max(0, Math.min(items.length - 1, index));
    items.forEach((item, i) => item.classList.toggle("current", i === current));
    items[current].scrollIntoView({block: "nearest"});
  };
  show(0);
  const all = document.getElementById("select-all");
  if (all) {
    all.addEventListener("change", () => {
      document.querySelectorAll(".select").forEach((box) => { box.checked = all.checked; });
    });
  }
  document.addEventListener("keydown", (event) => {
    const target = event.target;
    if (event.ctrlKey || event.metaKey || event.altKey) return;
    if (target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement) return;
    if (items.length === 0) return;
    const item = items[current];
    if (event.key === "j") {
      show(current + 1);
    } else if (event.key === "k") {
      show(current - 1);
    } else if (event.key === "a" || event.key === "r") {
      const button = item.querySelector('button[data-key="' + event.key + '"]');
      if (button) button.click();
    } else if (event.key === "e") {
      const edit = item.querySelector("details.edit");
      if (edit) {
        edit.open = true;
        edit.querySelector("textarea").focus();
      }
    } else {
      return;
    }
    event.preventDefault();
  });
});
)js";
}

// Built once, at the first call, and kept for the life of the program, so the reference stays
// valid. The hash covers SiteStyle followed by AdminStyle with nothing between, exactly what
// PageStart puts in the style element; a differing order or byte would make browsers drop the
// styles.
const std::string& AdminSecurityPolicy() {
    static const std::string policy =
        "default-src 'none'; script-src 'self'; img-src 'self'; style-src " +
        StyleSource(std::string(SiteStyle()) + std::string(AdminStyle())) +
        "; form-action 'self'; base-uri 'none'; frame-ancestors 'none'";
    return policy;
}

}  // namespace jokeserver
