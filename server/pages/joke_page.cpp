/*
 * Builds the public page of one joke, the page shown when there is none, their security policy and
 * the addresses they link to. Rendering fills a string from top to bottom out of the model and
 * escapes the texts on the way. Both pages use the same extra style, so a single policy with that
 * style's hash fits either of them.
 */
#include "server/pages/joke_page.h"

#include "server/pages/page_frame.h"
#include "server/text/html.h"

namespace jokeserver {

std::string JokePagePath(int64_t id) {
    return "/j/" + std::to_string(id);
}

// The picture addresses extend the page's address, giving "/j/42/qr.svg" for joke 42, so a change
// to JokePagePath moves them too; the JSON address is separate.
std::string JokeQrSvgPath(int64_t id) {
    return JokePagePath(id) + "/qr.svg";
}

std::string JokeQrPngPath(int64_t id) {
    return JokePagePath(id) + "/qr.png";
}

std::string JokeJsonPath(int64_t id) {
    return "/api/v1/jokes/" + std::to_string(id);
}

// pre-wrap makes the joke's line feeds show as line breaks without any markup for them. The
// pixelated rule keeps the code's squares sharp when the picture is scaled.
std::string_view JokePageStyle() {
    return ".joke{white-space:pre-wrap;font-size:1.2em;line-height:1.6}"
           ".qr img{image-rendering:pixelated;max-width:100%;height:auto}";
}

std::string RenderJokePage(const JokePageModel& model) {
    const std::string number = std::to_string(model.id);
    std::string html = PageStart(model.today ? "今日笑话" : "笑话 #" + number, JokePageStyle());
    html += model.today ? "<h1>今日笑话</h1>\n" : "<h1>笑话 #" + number + "</h1>\n";
    // Every character of the joke is escaped: markup in a joke is its text.
    html += "<p id=\"joke\" class=\"joke\">" + EscapeHtml(model.text) + "</p>\n";
    html += "<p>作者：<span id=\"author\">" +
            (model.author.empty() ? std::string("佚名") : EscapeHtml(model.author)) +
            "</span></p>\n";
    if (!model.categories.empty()) {
        html += "<p>分类：";
        for (size_t i = 0; i < model.categories.size(); ++i) {
            // The separator goes before every name but the first, so none is left at either end.
            if (i > 0) html += "、";
            html += "<span class=\"category\">" + EscapeHtml(model.categories[i]) + "</span>";
        }
        html += "</p>\n";
    }
    // The width and height let the browser reserve the square before the picture arrives. Zero
    // means there is no code, so neither picture address is linked.
    if (model.qrPixels > 0) {
        const std::string side = std::to_string(model.qrPixels);
        html += "<figure class=\"qr\"><img id=\"qr\" src=\"" + JokeQrSvgPath(model.id) +
                "\" width=\"" + side + "\" height=\"" + side +
                "\" alt=\"这则笑话的二维码\"><figcaption>用手机扫一扫，把笑话带走。"
                "<a href=\"" +
                JokeQrPngPath(model.id) + "\">PNG 图片</a></figcaption></figure>\n";
    } else {
        // The program's own words for a joke whose code it will not draw.
        html += "<p id=\"qr-refused\">笑话太长，无法生成二维码</p>\n";
    }
    html += "<p>";
    // The page of the day shows a different joke over time, so it links to the joke's lasting
    // address.
    if (model.today) {
        html +=
            "<a id=\"permalink\" href=\"" + JokePagePath(model.id) + "\">这则笑话的固定地址</a> · ";
    }
    html += "<a href=\"" + JokeJsonPath(model.id) + "\" type=\"application/json\">JSON</a></p>\n";
    html += kPageEnd;
    return html;
}

std::string RenderNoJokePage(std::string_view title, std::string_view message) {
    std::string html = PageStart(title, JokePageStyle());
    html += "<h1>" + EscapeHtml(title) + "</h1>\n<p>" + EscapeHtml(message) + "</p>\n";
    html += kPageEnd;
    return html;
}

// Built once and then shared. The img-src part admits the QR code, which is loaded from its own
// address. The style order must match PageStart: the site's sheet, then this one.
const std::string& JokePageSecurityPolicy() {
    static const std::string policy =
        "default-src 'none'; img-src 'self'; style-src " +
        StyleSource(std::string(SiteStyle()) + std::string(JokePageStyle())) +
        "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
    return policy;
}

}  // namespace jokeserver
