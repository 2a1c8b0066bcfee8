/*
 * Builds three complete HTML pages as strings: each renderer opens with PageStart, appends its
 * body and closes with kPageEnd. Model text, settings and the caller's v go through EscapeHtml
 * where they are inserted, so callers pass raw text. The publish and thank-you pages carry v
 * onward inside the form address, while the update page compares it with the newest version. No
 * state is kept between calls.
 */
#include "server/pages/pages.h"

#include "server/http/url_encoding.h"
#include "server/pages/page_frame.h"
#include "server/pages/version_check.h"
#include "server/text/html.h"
#include "server/text/joke_text.h"

namespace jokeserver {
namespace {

// Percent-encoding keeps characters such as & or # in v inside the one query parameter. Callers
// still escape the result for HTML, since the & before v is special in an attribute.
std::string PublishAddress(std::string_view v) {
    return "/Index.asp?Action=Add&v=" + PercentEncode(v);
}

// Escaping alone would leave a javascript: address working as a link, so just these two lower-case
// schemes pass. An empty address fails too, which gives the "no download" text.
bool IsWebAddress(std::string_view url) {
    return url.starts_with("http://") || url.starts_with("https://");
}

}  // namespace

std::string RenderPublishPage(const PublishPageModel& model) {
    std::string html = PageStart("发布笑话");
    html += "<h1>发布笑话</h1>\n";
    if (!model.message.empty()) {
        html += "<p class=\"error\" role=\"alert\">" + EscapeHtml(model.message) + "</p>\n";
    }
    html += "<form method=\"post\" accept-charset=\"utf-8\" action=\"" +
            EscapeHtml(PublishAddress(model.v)) + "\">\n";
    html += "<input type=\"hidden\" name=\"csrf\" value=\"" + EscapeHtml(model.formToken) + "\">\n";
    // The limit counts GBK bytes, and a Chinese character takes two of them, hence the halved
    // figure.
    html += "<p><label for=\"joke\">笑话（最多 " + std::to_string(kMaxJokeGbkBytes) + " 字节，约 " +
            std::to_string(kMaxJokeGbkBytes / 2) + " 个汉字）</label><br>\n";
    html += "<textarea id=\"joke\" name=\"joke\" rows=\"10\" required>" + EscapeHtml(model.joke) +
            "</textarea></p>\n";
    html += "<p><label for=\"author\">署名（可不填）</label><br>\n";
    html += "<input id=\"author\" name=\"author\" maxlength=\"" +
            std::to_string(kMaxAuthorCharacters) + "\" value=\"" + EscapeHtml(model.author) +
            "\"></p>\n";
    html += "<p><button type=\"submit\">发布</button></p>\n</form>\n";
    html += "<p>发布的笑话经审核后才会出现在软件里。</p>\n";
    html += kPageEnd;
    return html;
}

std::string RenderThanksPage(int64_t jokeId, std::string_view v) {
    std::string html = PageStart("谢谢您的笑话");
    html += "<h1>谢谢您的笑话！</h1>\n";
    html +=
        "<p>笑话已收到（编号 " + std::to_string(jokeId) + "），审核通过后就会出现在软件里。</p>\n";
    html += "<p><a href=\"" + EscapeHtml(PublishAddress(v)) + "\">再发布一个</a></p>\n";
    html += kPageEnd;
    return html;
}

std::string RenderUpdatePage(const UpdateSettings& settings, std::string_view v) {
    std::string html = PageStart("软件更新");
    html += "<h1>软件更新</h1>\n";
    html += "<p>最新版本：<strong>" + EscapeHtml(settings.latestVersion) + "</strong></p>\n";
    // "jovelune1.0" leaves "1.0" here. Without the product code the view stays empty, but
    // CheckVersion then returns Unknown, whose text does not print it.
    std::string_view yourVersion =
        v.starts_with(kProductCode) ? v.substr(kProductCode.size()) : std::string_view();
    switch (CheckVersion(v, settings.latestVersion)) {
        case VersionState::Current:
            html += "<p id=\"state\" class=\"current\">您使用的版本 " + EscapeHtml(yourVersion) +
                    " 已是最新版本，无需更新。</p>\n";
            break;
        case VersionState::Outdated:
            html += "<p id=\"state\" class=\"outdated\">您使用的版本 " + EscapeHtml(yourVersion) +
                    " 不是最新版本，请下载新版本。</p>\n";
            break;
        case VersionState::Unknown:
            html += "<p id=\"state\" class=\"unknown\">无法识别您使用的版本。</p>\n";
            break;
    }
    if (IsWebAddress(settings.downloadUrl)) {
        html += "<p><a id=\"download\" href=\"" + EscapeHtml(settings.downloadUrl) +
                "\">下载最新版本</a></p>\n";
    } else {
        html += "<p>暂未提供下载。</p>\n";
    }
    html += "<h2>更新说明</h2>\n<p class=\"notes\">" + EscapeHtml(settings.releaseNotes) + "</p>\n";
    html += kPageEnd;
    return html;
}

}  // namespace jokeserver
