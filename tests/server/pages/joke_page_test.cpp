// The page of a joke: every character of the joke, its author and categories
// stays text, and the page needs nothing its policy forbids.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "server/pages/joke_page.h"
#include "server/pages/page_frame.h"

namespace jokeserver {
namespace {

// Undoes the character references EscapeHtml writes, and only those.
std::string Unescape(std::string_view html) {
    static const std::pair<std::string_view, char> kReferences[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
    std::string text;
    for (size_t i = 0; i < html.size();) {
        bool replaced = false;
        for (const auto& [reference, c] : kReferences) {
            if (html.substr(i).starts_with(reference)) {
                text += c;
                i += reference.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) text += html[i++];
    }
    return text;
}

// The element's content: from the end of the opening tag that starts with
// `open` to the next '<'.
std::string ContentOf(const std::string& html, std::string_view open) {
    size_t start = html.find(open);
    if (start == std::string::npos) return "(missing)";
    start = html.find('>', start) + 1;
    return html.substr(start, html.find('<', start) - start);
}

struct EscapeCase {
    const char* name;
    std::string text;
};

void PrintTo(const EscapeCase& c, std::ostream* os) {
    *os << c.name;
}

class JokePageEscapes : public testing::TestWithParam<EscapeCase> {};

// The content ends at the first '<': a character that could start markup
// would cut the joke short, and the rest would be parsed as the page's own.
TEST_P(JokePageEscapes, JokeAuthorAndCategoriesStayText) {
    const std::string& text = GetParam().text;
    JokePageModel model;
    model.id = 7;
    model.text = text;
    model.author = text;
    model.categories = {text, "校园"};
    model.qrPixels = 464;
    const std::string html = RenderJokePage(model);
    EXPECT_EQ(Unescape(ContentOf(html, "<p id=\"joke\"")), text);
    EXPECT_EQ(Unescape(ContentOf(html, "<span id=\"author\"")), text);
    EXPECT_EQ(Unescape(ContentOf(html, "<span class=\"category\"")), text);
    EXPECT_EQ(html.find("<script"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, JokePageEscapes,
    testing::Values(EscapeCase{"script", "<script>alert(1)</script>"},
                    EscapeCase{"end of its element", "笑</p><p onclick=\"x()\">点我"},
                    EscapeCase{"quotes", "他说：\"别怕\"，'只是玩笑'"},
                    EscapeCase{"references", "&lt; 不是 < ，&amp; 也不是 &"},
                    EscapeCase{"comment and CDATA", "<!-- 注释 --> <![CDATA[ x ]]>"},
                    EscapeCase{"lines kept", "第一行\n  第二行\n\n第四行"}),
    [](const auto& info) {
        std::string name;
        for (char c : std::string(info.param.name))
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

struct PageCase {
    const char* name;
    JokePageModel model;
    std::vector<std::string> shows;
    std::vector<std::string> lacks;
};

void PrintTo(const PageCase& c, std::ostream* os) {
    *os << c.name;
}

class JokePageParts : public testing::TestWithParam<PageCase> {};

TEST_P(JokePageParts, ShowsWhatTheJokeHas) {
    const PageCase& c = GetParam();
    const std::string html = RenderJokePage(c.model);
    for (const std::string& part : c.shows) EXPECT_NE(html.find(part), std::string::npos) << part;
    for (const std::string& part : c.lacks) EXPECT_EQ(html.find(part), std::string::npos) << part;
}

INSTANTIATE_TEST_SUITE_P(
    Models, JokePageParts,
    testing::Values(
        PageCase{"with code and categories",
                 {42, "猫", "小李", {"动物", "冷笑话"}, false, 464},
                 {"<title>笑话 #42</title>", "src=\"/j/42/qr.svg\" width=\"464\" height=\"464\"",
                  "href=\"/j/42/qr.png\"", "href=\"/api/v1/jokes/42\"",
                  "<span class=\"category\">动物</span>、<span class=\"category\">冷笑话</span>",
                  "<span id=\"author\">小李</span>"},
                 {"笑话太长", "今日笑话"}},
        PageCase{"no author, no categories",
                 {5, "猫", "", {}, false, 464},
                 {"<span id=\"author\">佚名</span>"},
                 {"分类"}},
        PageCase{"code the program refuses",
                 {9, "长", "", {}, false, 0},
                 {"笑话太长，无法生成二维码"},
                 {"<img", "qr.png"}},
        PageCase{"joke of the day",
                 {3, "猫", "", {}, true, 464},
                 {"<title>今日笑话</title>", "<h1>今日笑话</h1>", "id=\"permalink\" href=\"/j/3\""},
                 {}}),
    [](const auto& info) {
        std::string name;
        for (char c : std::string(info.param.name))
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

// The policy allows the one inline style sheet by its hash and no script at
// all; the hash is of the sheet's text exactly as the page carries it.
TEST(JokePageSecurityPolicy, AllowsItsStyleSheetAndNoScript) {
    const std::string& policy = JokePageSecurityPolicy();
    EXPECT_TRUE(policy.starts_with("default-src 'none'; ")) << policy;
    EXPECT_NE(policy.find("img-src 'self'"), std::string::npos);
    const std::string sheet = std::string(SiteStyle()) + std::string(JokePageStyle());
    EXPECT_NE(policy.find("style-src " + StyleSource(sheet) + ";"), std::string::npos);
    EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos);
    EXPECT_EQ(policy.find("script-src"), std::string::npos);
    EXPECT_EQ(policy.find("unsafe"), std::string::npos);
    // Whether the hash matches is for a browser to say: the browser test sees
    // Chromium apply the sheet under this policy.
    EXPECT_EQ(StyleSource(sheet).size(), std::string("'sha256-'").size() + 44);
    for (const std::string& page :
         {RenderNoJokePage("找不到笑话", "没有这个编号的笑话。"), RenderJokePage({})}) {
        EXPECT_NE(page.find("<style>" + sheet + "</style>"), std::string::npos);
    }
}

}  // namespace
}  // namespace jokeserver
