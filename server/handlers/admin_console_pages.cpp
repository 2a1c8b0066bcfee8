// The console's pages and its decisions; the login and sessions are in
// admin_console.cpp.
#include <algorithm>
#include <ctime>
#include <map>

#include "qr/qrjoke.h"
#include "server/admin/moderation_service.h"
#include "server/handlers/admin_console.h"
#include "server/handlers/error_mapping.h"
#include "server/http/request_target.h"
#include "server/http/server_log.h"
#include "server/http/url_encoding.h"
#include "server/pages/admin_pages.h"
#include "server/publish/crypto.h"
#include "server/qrimages/joke_qr_modules.h"
#include "server/qrimages/qr_svg.h"
#include "server/store/joke_query.h"
#include "server/text/gbk.h"
#include "server/text/joke_text.h"

namespace jokeserver {
namespace {

// The queue shows this many of the oldest pending jokes at a time.
constexpr size_t kQueuePage = 50;
constexpr size_t kHistoryRows = 200;
// Caps each half of the published page on its own, so it shows at most 50 published and 50
// retracted jokes.
constexpr size_t kPublishedRows = 50;
constexpr size_t kSimilarShown = 3;

// Formats a Unix time to the minute in the server's own time zone. localtime_r fills the caller's
// struct, where localtime would hand concurrent requests one shared buffer.
std::string LocalTime(int64_t unixSeconds) {
    auto seconds = static_cast<std::time_t>(unixSeconds);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return text;
}

// Accepts decimal digits alone and a value above zero: "12" gives 12 and "007" gives 7, while "",
// "-3", "+3" and "0" give nullopt. Used for form fields and query fields alike.
std::optional<int64_t> ParseId(std::string_view text) {
    // At most 18 digits stay below the int64_t limit, which has 19, so std::stoll can't throw for
    // a number out of range.
    if (text.empty() || text.size() > 18 ||
        text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    int64_t id = std::stoll(std::string(text));
    return id > 0 ? std::optional<int64_t>(id) : std::nullopt;
}

// Turns a stored status into its label. MessageOf passes it the s field of the address, so an
// unknown or empty value must also yield a fixed label and is never echoed.
std::string StateName(std::string_view status) {
    if (status == "approved") return "已发布";
    if (status == "rejected") return "已拒绝";
    if (status == "retracted") return "已撤回";
    return "待审";
}

// The code points of a text, each as its UTF-8 bytes.
std::vector<std::string> Characters(std::string_view text) {
    std::vector<std::string> characters;
    for (size_t i = 0; i < text.size();) {
        auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte tells the length: 笑 begins with 0xE7, so three bytes are taken. The
        // following bytes aren't checked, so the text must be valid UTF-8; substr stops at the end
        // if the last character is cut short.
        size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        characters.emplace_back(text.substr(i, length));
        i += length;
    }
    return characters;
}

// The published jokes most alike: those holding the most of three pairs of
// neighbouring characters of the joke's duplicate key (its start, middle and
// end), each found by the store's search; the closest first.
std::vector<AdminSimilarJoke> SimilarPublished(JokeStore& store, const std::string& text) {
    std::vector<std::string> characters = Characters(DuplicateKey(text));
    // A single character holds no pair, and size() - 2 below would wrap around for it.
    if (characters.size() < 2) return {};
    std::vector<size_t> starts{0, characters.size() / 2 - (characters.size() > 2 ? 1 : 0),
                               characters.size() - 2};
    // In a short key the positions can coincide: three characters give 0, 0 and 1. std::unique
    // drops only equal neighbours, hence the sort; a pair left in twice would be searched twice
    // and score two hits.
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    std::map<int64_t, std::pair<int, std::string>> found;  // id: hits, text
    for (size_t start : starts) {
        try {
            JokePage page =
                store.FindApproved({.text = characters[start] + characters[start + 1], .limit = 5});
            for (const StoredJoke& joke : page.jokes) {
                // A joke seen for the first time starts at zero hits with no text. One returned
                // for two of the pairs ends at 2 and so ranks above one returned for a single
                // pair.
                auto& entry = found[joke.id];
                ++entry.first;
                entry.second = joke.text;
            }
        } catch (const BadJokeQuery&) {
            // A pair search refuses (a control character): no likeness from it.
        }
    }
    std::vector<std::pair<int, AdminSimilarJoke>> ranked;
    for (const auto& [id, entry] : found) ranked.push_back({entry.first, {id, entry.second}});
    // The map hands over its entries in id order and a stable sort keeps that order among equals:
    // hits of 1, 3 and 1 for jokes 4, 7 and 9 rank as 7, 4, 9.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<AdminSimilarJoke> similar;
    for (size_t i = 0; i < ranked.size() && i < kSimilarShown; ++i) {
        similar.push_back(ranked[i].second);
    }
    return similar;
}

// What the desktop program shows: the text through GBK (its CR LF lines).
std::string DesktopText(const std::string& text, std::optional<std::string>& gbk) {
    // The encoded bytes go back through gbk because Queue builds the QR code from them. When the
    // text has no GBK form, gbk is nullopt and the text is returned unchanged.
    gbk = EncodeGbk(WithCrLf(text));
    if (!gbk) return text;
    std::string shown = DecodeGbk(*gbk);
    // The carriage returns were added for the encoding alone, so they are taken out again before
    // the text is shown.
    std::erase(shown, '\r');
    return shown;
}

}  // namespace

// Reads back the outcome that Decide wrote into its redirect: m is the kind, id the joke, n the
// count, s the current state and p the text problem. Anyone can type such an address, so the
// sentences are fixed and the values put into them are checked or mapped first. An absent or
// unknown m gives no message and no error.
std::string AdminConsole::MessageOf(const RequestTarget& target, bool& isError) {
    FormFields query = ParseQueryLenient(target.query);
    const std::string kind = query["m"];
    // The id is shown only if it parses as one; otherwise the sentence says "this joke" instead.
    const std::string id = ParseId(query["id"]) ? "#" + query["id"] : std::string("这个笑话");
    isError = kind != "done";
    if (kind == "done") {
        std::optional<int64_t> count = ParseId(query["n"]);
        return "已处理 " + std::to_string(count.value_or(0)) + " 个笑话。";
    }
    if (kind == "conflict")
        return id + " 已经由别人处理了（现在：" + StateName(query["s"]) + "）。";
    if (kind == "missing") return id + " 不存在。";
    if (kind == "duplicate") return "修改后的 " + id + " 与另一个笑话重复，没有发布。";
    if (kind == "text") {
        std::optional<int64_t> problem = ParseId(query["p"]);
        // p is the SubmitOutcome number from Decide. The cast value is used only after the check
        // below: a missing p, a zero (which ParseId refuses) or a number above AuthorTooLong gets
        // the sentence without a reason.
        auto outcome = static_cast<SubmitOutcome>(problem.value_or(0));
        if (problem && *problem <= static_cast<int64_t>(SubmitOutcome::AuthorTooLong)) {
            return "修改后的 " + id + " 没有发布：" +
                   std::string(MapSubmitOutcome(outcome).message);
        }
        return "修改后的 " + id + " 没有发布。";
    }
    if (kind == "none") return "没有选中任何笑话。";
    // Undoes the provisional true set above, as there is nothing to report.
    isError = false;
    return "";
}

// Builds the page of pending jokes. Each row carries what a moderator needs for a decision: the
// text as the desktop program shows it, its QR code, the category boxes and similar published
// jokes.
Response AdminConsole::Queue(const Request& request, const std::string& client,
                             const RequestTarget& target) {
    const Caller caller = Identify(request, client);
    if (!caller.session) return Redirect("/admin/login");
    AdminQueueModel model;
    // The session's CSRF token goes into the page so that its forms can send it back; Decide
    // refuses a post without it.
    model.frame = {caller.session->moderator, caller.session->csrfToken, "", false,
                   qrcode::QrSignatureLine(programWebHost_)};
    model.frame.message = MessageOf(target, model.frame.messageIsError);
    std::vector<StoredJoke> pending = store_.PendingJokes();
    // Cut before the loop, since each row costs up to three store searches and a QR code.
    if (pending.size() > kQueuePage) pending.resize(kQueuePage);
    const std::vector<Category> categories = store_.Categories();
    for (const StoredJoke& joke : pending) {
        AdminPendingJoke item;
        item.id = joke.id;
        item.text = joke.text;
        std::optional<std::string> gbk;
        item.desktopText = DesktopText(joke.text, gbk);
        item.author = joke.author;
        item.submittedAt = LocalTime(joke.submittedAt);
        item.client = joke.submitterAddress;
        // Without GBK bytes, or when JokeQrModules returns nothing, the row keeps its default QR
        // fields and is still listed.
        if (gbk) {
            if (std::optional<QrModules> modules = JokeQrModules(*gbk, programWebHost_)) {
                // A QR symbol of version v is 17 + 4v modules wide, so a width of 25 means version
                // 2.
                item.qrVersion = (modules->width - 17) / 4;
                item.qrSvg = QrSvg(*modules);
            }
        }
        // Every category gets a box, ticked if the joke already has it. Decide passes on just the
        // boxes that come back ticked, so the present choice has to be ticked from the start.
        for (const Category& category : categories) {
            bool chosen = std::find(joke.categories.begin(), joke.categories.end(), category.id) !=
                          joke.categories.end();
            item.categories.push_back({category.id, category.name, chosen});
        }
        item.similar = SimilarPublished(store_, joke.text);
        model.jokes.push_back(std::move(item));
    }
    return Page(200, RenderAdminQueuePage(model));
}

// Lists published jokes, narrowed by the search field q, beside the retracted ones. Restore and
// retract in Decide lead back here.
Response AdminConsole::Published(const Request& request, const std::string& client,
                                 const RequestTarget& target) {
    const Caller caller = Identify(request, client);
    if (!caller.session) return Redirect("/admin/login");
    AdminPublishedModel model;
    model.frame = {caller.session->moderator, caller.session->csrfToken, "", false, ""};
    model.frame.message = MessageOf(target, model.frame.messageIsError);
    FormFields query = ParseQueryLenient(target.query);
    model.search = query["q"];
    JokePage page;
    try {
        page = store_.FindApproved({.text = model.search, .limit = kPublishedRows});
    } catch (const BadJokeQuery& error) {
        // A refused search replaces any message from the redirect. The page is still rendered,
        // with no published rows but with the retracted ones.
        model.frame.message = error.Chinese();
        model.frame.messageIsError = true;
    }
    for (const StoredJoke& joke : page.jokes) {
        model.published.push_back({joke.id, joke.text, joke.author, LocalTime(joke.decidedAt)});
    }
    // The search text doesn't narrow this list.
    std::vector<StoredJoke> retracted = store_.RetractedJokes();
    if (retracted.size() > kPublishedRows) retracted.resize(kPublishedRows);
    for (const StoredJoke& joke : retracted) {
        model.retracted.push_back({joke.id, joke.text, joke.author, LocalTime(joke.retractedAt)});
    }
    return Page(200, RenderAdminPublishedPage(model));
}

// Shows the decision log as the store returns it. It takes no target, so it never shows a message
// from a redirect.
Response AdminConsole::History(const Request& request, const std::string& client) {
    const Caller caller = Identify(request, client);
    if (!caller.session) return Redirect("/admin/login");
    AdminHistoryModel model;
    model.frame = {caller.session->moderator, caller.session->csrfToken, "", false, ""};
    for (const DecisionRecord& decision : store_.Decisions(kHistoryRows)) {
        model.decisions.push_back({LocalTime(decision.decidedAt), decision.action, decision.jokeId,
                                   decision.moderator, decision.client, decision.textBefore,
                                   decision.textAfter});
    }
    return Page(200, RenderAdminHistoryPage(model));
}

// Carries out one decision or a bulk one. The request is checked first, then the do field is
// turned into an action and a list of ids, each id is applied on its own, and the result travels
// in the redirect's query to MessageOf. One refused joke doesn't stop the rest.
Response AdminConsole::Decide(const Request& request, const std::string& client) {
    const Caller caller = Identify(request, client);
    if (!caller.session) return Forbidden("请先登录。");
    std::optional<FormFields> fields = ParseFormFields(request.body);
    // The order matters: fields is dereferenced for the token only once it is known to hold a
    // value. A missing csrf field reads as empty text. The comparison takes the same time wherever
    // the two tokens differ.
    if (!FromOurOrigin(request, caller.tls) || !fields ||
        !EqualInConstantTime((*fields)["csrf"], caller.session->csrfToken)) {
        return Forbidden("请求来源不对。");
    }
    // "approve:12", "reject:12", "edit:12", "retract:12", "restore:12", or a
    // bulk action over the boxes ticked (sel-ID).
    const std::string what = (*fields)["do"];
    // The bulk verbs have no colon; find then gives npos and substr(0, npos) keeps the whole text
    // as the verb.
    const size_t colon = what.find(':');
    const std::string verb = what.substr(0, colon);
    std::vector<int64_t> ids;
    ModerationAction action = ModerationAction::Approve;
    if (verb == "approve-selected" || verb == "reject-selected") {
        action = verb == "approve-selected" ? ModerationAction::Approve : ModerationAction::Reject;
        for (const auto& [name, value] : *fields) {
            if (!name.starts_with("sel-")) continue;
            // A box whose suffix isn't a valid id is passed over, and the other ticked jokes are
            // still handled.
            if (std::optional<int64_t> id = ParseId(std::string_view(name).substr(4))) {
                ids.push_back(*id);
            }
        }
    } else {
        static const std::map<std::string, ModerationAction, std::less<>> kVerbs{
            {"approve", ModerationAction::Approve},
            {"reject", ModerationAction::Reject},
            {"edit", ModerationAction::EditApprove},
            {"retract", ModerationAction::Retract},
            {"restore", ModerationAction::Restore}};
        auto found = kVerbs.find(verb);
        // A verb without a colon, such as plain "approve", has no id and ends in the 400 below.
        std::optional<int64_t> id =
            colon == std::string::npos ? std::nullopt : ParseId(what.substr(colon + 1));
        if (found == kVerbs.end() || !id) return MakeTextResponse(400, "unknown action");
        action = found->second;
        ids.push_back(*id);
    }
    // Retract and restore act on jokes of the published page, the other actions on the queue; the
    // moderator returns to the matching one.
    const bool fromPublished =
        action == ModerationAction::Retract || action == ModerationAction::Restore;
    const std::string back = fromPublished ? "/admin/published" : "/admin/";
    // Only a bulk action with no usable box gets here with an empty list.
    if (ids.empty()) return Redirect(back + "?m=none");

    const std::vector<Category> categories = store_.Categories();
    size_t done = 0;
    // Holds one refusal: in a bulk action a later one replaces an earlier one.
    std::string refusal;
    for (int64_t id : ids) {
        ModerationRequest decision;
        decision.jokeId = id;
        decision.action = action;
        decision.moderator = caller.session->moderator;
        decision.client = caller.client;
        decision.at = UnixSeconds(clock_.Now());
        if (action == ModerationAction::EditApprove) {
            // Each row has its own text field, so edit:12 reads text-12.
            decision.newText = (*fields)["text-" + std::to_string(id)];
        }
        DecisionResult result = ApplyDecision(store_, decision, programWebHost_);
        const std::string idText = std::to_string(id);
        switch (result.outcome) {
            case DecisionOutcome::Done:
                ++done;
                if (events_) events_->ModerationDecided(action);
                Log("moderator " + caller.session->moderator + " " +
                    std::string(ActionName(action)) + " joke " + idText + " from " + caller.client);
                break;
            case DecisionOutcome::NotFound:
                refusal = "m=missing&id=" + idText;
                break;
            case DecisionOutcome::AlreadyDecided:
                refusal = "m=conflict&id=" + idText + "&s=" + result.currentStatus;
                break;
            case DecisionOutcome::Duplicate:
                refusal = "m=duplicate&id=" + idText;
                break;
            case DecisionOutcome::BadText:
                // The problem travels as its enum number, which MessageOf turns back into a
                // sentence.
                refusal = "m=text&id=" + idText +
                          "&p=" + std::to_string(static_cast<int>(result.textProblem));
                break;
        }
        // Categories are written only after an approval that succeeded. A refused decision, a
        // rejection, a retraction or a restoration leaves them as they are.
        if (result.outcome != DecisionOutcome::Done || categories.empty() ||
            (action != ModerationAction::Approve && action != ModerationAction::EditApprove)) {
            continue;
        }
        // The category boxes of the joke's row: ticked ones are sent.
        std::vector<int64_t> chosen;
        // Goes through the known categories, not the form's fields, so a made-up category id is
        // never stored. With no box ticked, the list passed on is empty.
        for (const Category& category : categories) {
            if (fields->contains("cat-" + idText + "-" + std::to_string(category.id))) {
                chosen.push_back(category.id);
            }
        }
        // Must come before the reload below, which then picks up the new categories along with the
        // approval.
        store_.SetJokeCategories(id, chosen);
    }
    // This instance serves the change at once; the others at their next look.
    if (done > 0) jokes_.Reload();
    // A refusal wins over the count: with two jokes done and one in conflict, the moderator reads
    // about the conflict.
    if (!refusal.empty()) return Redirect(back + "?" + refusal);
    return Redirect(back + "?m=done&n=" + std::to_string(done));
}

}  // namespace jokeserver
