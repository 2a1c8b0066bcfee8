#include "server/handlers/joke_pages.h"

#include <algorithm>
#include <array>
#include <vector>

#include "server/api/entity_tag.h"
#include "server/handlers/route_path.h"
#include "server/jokes/local_day.h"
#include "server/pages/joke_page.h"
#include "server/qrimages/joke_qr_modules.h"
#include "server/qrimages/qr_png.h"
#include "server/qrimages/qr_svg.h"

namespace jokeserver {

struct JokePages::Made {
    // The joke as served when these were made: a reload makes new ones, and
    // with them maybe new category names.
    std::weak_ptr<const ServedJoke> source;
    std::shared_ptr<const Response> page;
    std::shared_ptr<const std::string> todayPage;
    std::string todayTag;
    // Null when the program refuses to draw the joke's code.
    std::shared_ptr<const Response> svg;
    std::shared_ptr<const Response> png;
    std::string pageTag, svgTag, pngTag;
};

namespace {

// Jokes whose answers are kept: two pages, an SVG of up to ~60 KiB and a PNG
// of a few KiB each, so at most about 70 MiB; past it the answers of jokes no
// longer served go first, then any.
constexpr size_t kMaxMadeJokes = 1024;

// An approved joke's text and its code never change (its categories may: its
// page is checked again after five minutes). A restart with another
// --program-web-host would change the pictures: see server/README.md.
constexpr std::string_view kImmutable = "public, max-age=31536000, immutable";
constexpr std::string_view kPageCaching = "public, max-age=300";
constexpr std::string_view kNotFoundCaching = "no-cache";

// The SVG's own policy: opened on its own it is a document, and must not run
// or load anything.
constexpr std::string_view kSvgPolicy = "default-src 'none'; frame-ancestors 'none'";

std::shared_ptr<const Response> Shared(Response response) {
    return std::make_shared<const Response>(std::move(response));
}

std::shared_ptr<const Response> NotModified(std::string_view tag, std::string_view caching) {
    const std::array<Header, 2> headers{Header{"ETag", tag}, Header{"Cache-Control", caching}};
    return Shared(MakeBodilessResponse(304, headers));
}

std::shared_ptr<const Response> HtmlAnswer(unsigned status, std::shared_ptr<const std::string> body,
                                           std::string_view caching, std::string_view tag = {}) {
    std::vector<Header> headers{{"Cache-Control", caching},
                                {"Content-Security-Policy", JokePageSecurityPolicy()}};
    if (!tag.empty()) headers.push_back({"ETag", tag});
    return Shared(MakeResponse(status, "text/html; charset=utf-8", std::move(body), headers));
}

std::shared_ptr<const Response> NoJokePage(unsigned status) {
    if (status == 400) {
        static const auto page =
            HtmlAnswer(400,
                       std::make_shared<const std::string>(RenderNoJokePage(
                           "笑话编号不对", "笑话的地址是 /j/ 加上它的编号，例如 /j/42。")),
                       kNotFoundCaching);
        return page;
    }
    static const auto page =
        HtmlAnswer(404,
                   std::make_shared<const std::string>(RenderNoJokePage(
                       "找不到这个笑话", "没有这个编号的笑话，或者它还没有通过审核。")),
                   kNotFoundCaching);
    return page;
}

std::shared_ptr<const Response> NoPicture(unsigned status) {
    if (status == 400) {
        static const auto response = Shared(MakeTextResponse(400, "malformed joke id"));
        return response;
    }
    static const auto response =
        Shared(MakeTextResponse(404, "no such joke", {{"Cache-Control", kNotFoundCaching}}));
    return response;
}

// The program's own refusal, in its words and in English.
std::shared_ptr<const Response> PictureRefused() {
    static const auto response = Shared(MakeTextResponse(
        404,
        "笑话太长，无法生成二维码\nthe desktop program draws no QR code for this joke: "
        "it would be too large to scan from its window",
        {{"Cache-Control", kNotFoundCaching}}));
    return response;
}

// A PNG is only ever shown, and a policy would break the browser's own page
// around it (its inline style); an SVG opened on its own is a document.
std::shared_ptr<const Response> Picture(std::string_view type, std::string body,
                                        std::string_view tag) {
    if (type == "image/svg+xml") {
        return Shared(MakeResponse(200, type, std::move(body),
                                   {{"Cache-Control", kImmutable},
                                    {"ETag", tag},
                                    {"X-Content-Type-Options", "nosniff"},
                                    {"Content-Security-Policy", kSvgPolicy}}));
    }
    return Shared(MakeResponse(
        200, type, std::move(body),
        {{"Cache-Control", kImmutable}, {"ETag", tag}, {"X-Content-Type-Options", "nosniff"}}));
}

JokePageModel ModelOf(const ServedJoke& joke, const std::vector<Category>& categories,
                      int qrPixels) {
    JokePageModel model;
    model.id = joke.id;
    model.text = joke.text;
    model.author = joke.author;
    for (int64_t id : joke.categories) {
        for (const Category& category : categories) {
            if (category.id == id) model.categories.push_back(category.name);
        }
    }
    model.qrPixels = qrPixels;
    return model;
}

}  // namespace

std::chrono::seconds TodayPageMaxAge(TimePoint now) {
    using namespace std::chrono;
    const TimePoint midnight = StartOfLocalDay(LocalDayOf(now) + days(1));
    const seconds untilMidnight = duration_cast<seconds>(midnight - now);
    return std::clamp(untilMidnight, seconds(0), seconds(300));
}

JokePages::JokePages(JokeService& jokes, const Clock& clock, std::string programWebHost)
    : jokes_(jokes), clock_(clock), programWebHost_(std::move(programWebHost)) {}

std::shared_ptr<const JokePages::Made> JokePages::MadeFor(
    const std::shared_ptr<const ServedJoke>& joke) {
    {
        std::lock_guard lock(mutex_);
        auto found = made_.find(joke->id);
        if (found != made_.end() && found->second->source.lock() == joke) return found->second;
    }
    // Made outside the lock: two requests for a new joke may both make it, and
    // the answers are the same.
    auto made = std::make_shared<Made>();
    made->source = joke;
    const std::optional<QrModules> modules = JokeQrModules(joke->gbk, programWebHost_);
    const int qrPixels = modules ? QrPicturePixels(modules->width) : 0;
    if (modules) {
        std::string svg = QrSvg(*modules);
        made->svgTag = EntityTagOf(svg);
        made->svg = Picture("image/svg+xml", std::move(svg), made->svgTag);
        std::string png = QrPng(*modules);
        made->pngTag = EntityTagOf(png);
        made->png = Picture("image/png", std::move(png), made->pngTag);
    }
    const std::vector<Category> categories = jokes_.Categories();
    JokePageModel model = ModelOf(*joke, categories, qrPixels);
    auto page = std::make_shared<const std::string>(RenderJokePage(model));
    made->pageTag = EntityTagOf(*page);
    made->page = HtmlAnswer(200, page, kPageCaching, made->pageTag);
    model.today = true;
    made->todayPage = std::make_shared<const std::string>(RenderJokePage(model));
    made->todayTag = EntityTagOf(*made->todayPage);

    std::lock_guard lock(mutex_);
    if (made_.size() >= kMaxMadeJokes) {
        std::erase_if(made_, [](const auto& entry) { return entry.second->source.expired(); });
        if (made_.size() >= kMaxMadeJokes) made_.erase(made_.begin());
    }
    made_[joke->id] = made;
    return made;
}

std::shared_ptr<const Response> JokePages::Page(const Request& request,
                                                std::string_view idSegment) {
    const std::optional<int64_t> id = ParseIdSegment(idSegment);
    if (!id) return NoJokePage(400);
    const std::shared_ptr<const ServedJoke> joke = jokes_.Find(*id);
    if (!joke) return NoJokePage(404);
    const std::shared_ptr<const Made> made = MadeFor(joke);
    if (NoneMatchNames(request.ifNoneMatch, made->pageTag)) {
        return NotModified(made->pageTag, kPageCaching);
    }
    return made->page;
}

std::shared_ptr<const Response> JokePages::Today(const Request& request) {
    const std::shared_ptr<const ServedJoke> joke = jokes_.Daily();
    if (!joke) {
        static const auto none = HtmlAnswer(503,
                                            std::make_shared<const std::string>(RenderNoJokePage(
                                                "今日笑话", "笑话服务暂时不可用，请稍后再试。")),
                                            "no-store");
        return none;
    }
    const std::shared_ptr<const Made> made = MadeFor(joke);
    const std::string caching =
        "public, max-age=" + std::to_string(TodayPageMaxAge(clock_.Now()).count());
    if (NoneMatchNames(request.ifNoneMatch, made->todayTag)) {
        return NotModified(made->todayTag, caching);
    }
    return HtmlAnswer(200, made->todayPage, caching, made->todayTag);
}

std::shared_ptr<const Response> JokePages::QrSvgPicture(const Request& request,
                                                        std::string_view idSegment) {
    return PictureOf(request, idSegment, &Made::svg, &Made::svgTag);
}

std::shared_ptr<const Response> JokePages::QrPngPicture(const Request& request,
                                                        std::string_view idSegment) {
    return PictureOf(request, idSegment, &Made::png, &Made::pngTag);
}

std::shared_ptr<const Response> JokePages::PictureOf(const Request& request,
                                                     std::string_view idSegment,
                                                     std::shared_ptr<const Response> Made::*picture,
                                                     std::string Made::*tag) {
    const std::optional<int64_t> id = ParseIdSegment(idSegment);
    if (!id) return NoPicture(400);
    const std::shared_ptr<const ServedJoke> joke = jokes_.Find(*id);
    if (!joke) return NoPicture(404);
    const std::shared_ptr<const Made> made = MadeFor(joke);
    if (!((*made).*picture)) return PictureRefused();
    if (NoneMatchNames(request.ifNoneMatch, (*made).*tag)) {
        return NotModified((*made).*tag, kImmutable);
    }
    return (*made).*picture;
}

}  // namespace jokeserver
