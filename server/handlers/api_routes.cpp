// The JSON API's routes (rows in Router::Routes): jokes from memory, lists and
// searches from the store, posts through the publish page's SubmissionService.
#include <charconv>
#include <nlohmann/json.hpp>

#include "server/api/cross_origin.h"
#include "server/api/entity_tag.h"
#include "server/api/joke_json.h"
#include "server/api/openapi_document.h"
#include "server/api/problem.h"
#include "server/handlers/router.h"
#include "server/http/http_date.h"
#include "server/http/request_target.h"
#include "server/http/url_encoding.h"
#include "server/jokes/local_day.h"
#include "server/publish/client_address.h"
#include "server/store/joke_query.h"

namespace jokeserver {
namespace {

constexpr std::string_view kJson = "application/json";
// Lists and searches change with every approval: cached briefly, revalidated cheaply.
constexpr std::string_view kListCaching = "public, max-age=60";
constexpr std::string_view kDescriptionCaching = "public, max-age=3600";
// 7200 seconds, sent to clients with each token. It has to follow any change to the real lifetime,
// or clients are told the wrong one.
constexpr long kTokenLifetimeSeconds = 2 * 60 * 60;  // FormTokens' default

// Handlers return shared, constant responses, so one built once can be sent to many requests at
// the same time.
std::shared_ptr<const Response> Shared(Response response) {
    return std::make_shared<const Response>(std::move(response));
}

std::shared_ptr<const Response> Problem400(std::string detail, std::string detailZh) {
    return Shared(ProblemResponse(PlainProblem(400, std::move(detail), std::move(detailZh)),
                                  /*crossOrigin=*/true));
}

// A JSON answer with its tag, or 304 when If-None-Match names the tag.
std::shared_ptr<const Response> TaggedAnswer(const Request& request, const JsonBody& json,
                                             std::string_view cacheControl,
                                             std::string_view expires = {}) {
    // Built before the tag is compared, because the 304 carries the same caching headers, tag and
    // cross-origin headers as the full answer.
    std::vector<Header> headers{{"Cache-Control", cacheControl}, {"ETag", json.etag}};
    if (!expires.empty()) headers.push_back({"Expires", expires});
    AddCrossOriginHeaders(headers);
    if (!request.ifNoneMatch.empty() && NoneMatchNames(request.ifNoneMatch, json.etag)) {
        return Shared(MakeBodilessResponse(304, headers));
    }
    return Shared(MakeResponse(200, kJson, json.body, headers));
}

// Built on the first call and shared from then on, as nothing in it depends on the request. The
// lambda exists to set the retry time before the problem is turned into a response.
std::shared_ptr<const Response> NoJokes() {
    static const auto response = Shared(ProblemResponse(
        [] {
            Problem problem = PlainProblem(503, "No joke is loaded; try again later.",
                                           "笑话服务暂时不可用，请稍后再试。");
            problem.retryAfterSeconds = 60;
            return problem;
        }(),
        /*crossOrigin=*/true));
    return response;
}

// Tells a field that is absent from one that is empty: without limit the default page size holds,
// while "?limit=" is refused.
struct QueryText {
    std::string value;
    bool present = false;
};

// Parses the whole query again on each call. An absent field gives empty text with present false.
QueryText QueryField(const RequestTarget& target, const char* name) {
    if (target.query.empty()) return {};  // the random joke's usual case: nothing to parse
    FormFields query = ParseQueryLenient(target.query);
    auto found = query.find(name);
    if (found == query.end()) return {};
    return {found->second, true};
}

// The category a request names by slug; nullopt without one. An unknown slug
// is the client's mistake: `unknown` is set.
std::optional<int64_t> CategoryOf(JokeService& jokes, const RequestTarget& target, bool& unknown) {
    QueryText slug = QueryField(target, "category");
    unknown = false;
    // An empty "?category=" counts as present and is looked up like any other slug.
    if (!slug.present) return std::nullopt;
    for (const Category& category : jokes.Categories()) {
        if (category.slug == slug.value) return category.id;
    }
    unknown = true;
    return std::nullopt;
}

std::shared_ptr<const Response> UnknownCategory() {
    return Problem400("Unknown category; see /api/v1/categories.",
                      "没有这个分类，请参见 /api/v1/categories。");
}

// Ignores parameters, letter case and spaces before the semicolon: "Application/JSON ;
// charset=utf-8" passes.
bool IsJsonContentType(std::string_view contentType) {
    std::string_view type = contentType.substr(0, contentType.find(';'));
    while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
    return EqualsIgnoringCase(type, "application/json");
}

// A missing member gives empty text and is no error here; Submit judges the content. A number, a
// null or another non-string sets wrongType. The flag is never cleared, so one flag can collect
// the result of several calls. The value must be an object.
std::string StringMember(const nlohmann::json& object, const char* name, bool& wrongType) {
    auto found = object.find(name);
    if (found == object.end()) return {};
    if (!found->is_string()) {
        wrongType = true;
        return {};
    }
    return found->get<std::string>();
}

}  // namespace

// Sends the joke's ready no-store answer, so each request can get another joke. If-None-Match
// plays no part here.
std::shared_ptr<const Response> Router::ApiRandom(const Request&, const RouteMatch& match) {
    bool unknown = false;
    std::optional<int64_t> category = CategoryOf(jokes_, match.target, unknown);
    if (unknown) return UnknownCategory();
    std::shared_ptr<const ServedJoke> joke = jokes_.NextRandom(category);
    if (!joke) {
        // Separates two reasons for having no joke: nothing approved at all is a passing 503,
        // while an empty category among approved jokes is a 404.
        if (!category || jokes_.ApprovedCount() == 0) return NoJokes();
        static const auto none = Shared(ProblemResponse(
            PlainProblem(404, "No approved joke in this category.", "这个分类里还没有笑话。"),
            /*crossOrigin=*/true));
        return none;
    }
    return apiAnswers_.Joke(joke)->asRandom;
}

// Cached until the next local midnight, when the joke of the day changes.
std::shared_ptr<const Response> Router::ApiDaily(const Request& request, const RouteMatch&) {
    std::shared_ptr<const ServedJoke> joke = jokes_.Daily();
    if (!joke) return NoJokes();
    TimePoint now = clock_.Now();
    // The start of the next calendar day, not now plus 24 hours, so a day of 23 or 25 hours at a
    // clock change also ends at the right moment.
    TimePoint midnight = StartOfLocalDay(LocalDayOf(now) + std::chrono::days(1));
    // Cut down to whole seconds: with 29.6 seconds left max-age is 29, so rounding can't carry the
    // answer past midnight.
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(midnight - now).count();
    // Never negative, even if the subtraction were to give less than zero.
    std::string caching = "public, max-age=" + std::to_string(std::max<long long>(0, seconds));
    std::string expires = HttpDate(static_cast<std::time_t>(UnixSeconds(midnight)));
    // Only the stored JSON is reused; the headers are made for each request because max-age
    // shrinks as the day goes on.
    return TaggedAnswer(request, apiAnswers_.Joke(joke)->json, caching, expires);
}

std::shared_ptr<const Response> Router::ApiJoke(const Request& request, const RouteMatch& match) {
    std::optional<int64_t> id = ParseIdSegment(match.parameters.Get("id"));
    if (!id) {
        return Problem400("A joke's id is written in decimal digits without a leading zero.",
                          "笑话编号应为不以 0 开头的数字。");
    }
    std::shared_ptr<const ServedJoke> joke = jokes_.Find(*id);
    if (!joke) {
        // The answer doesn't name the id, so a single one serves every unknown joke.
        static const auto none = Shared(
            ProblemResponse(PlainProblem(404, "No approved joke has this id.", "没有这个笑话。"),
                            /*crossOrigin=*/true));
        return none;
    }
    std::shared_ptr<const CachedJoke> answers = apiAnswers_.Joke(joke);
    // A conditional request may end in a 304 and needs its tag compared. Any other gets the ready
    // answer, which has the same body, tag and caching.
    if (!request.ifNoneMatch.empty()) {
        return TaggedAnswer(request, answers->json, kJokeByIdCaching);
    }
    return answers->asById;
}

std::shared_ptr<const Response> Router::ApiList(const Request& request, const RouteMatch& match) {
    return ApiPage(request, match, /*search=*/false);
}

std::shared_ptr<const Response> Router::ApiSearch(const Request& request, const RouteMatch& match) {
    return ApiPage(request, match, /*search=*/true);
}

// Serves both the list and the search, which differ only in the required q. Category, cursor and
// limit work the same in both. The query's fields are checked before the store is asked.
std::shared_ptr<const Response> Router::ApiPage(const Request& request, const RouteMatch& match,
                                                bool search) {
    JokeQuery query;
    if (search) {
        QueryText text = QueryField(match.target, "q");
        // An empty search would list every joke: that is the list's address.
        if (text.value.empty()) {
            return Problem400("Say what to search for: q.", "请输入要搜索的文字（q）。");
        }
        query.text = std::move(text.value);
    }
    bool unknown = false;
    query.category = CategoryOf(jokes_, match.target, unknown);
    if (unknown) return UnknownCategory();
    query.after = QueryField(match.target, "cursor").value;
    if (QueryText limit = QueryField(match.target, "limit"); limit.present) {
        size_t value = 0;
        auto [end, error] =
            std::from_chars(limit.value.data(), limit.value.data() + limit.value.size(), value);
        // from_chars must succeed and also reach the end of the text: "20x" stops at the x, "" and
        // "-5" hold no number for a size_t, and a huge number is out of range. Zero and values
        // above kMaxPageSize are refused, not adjusted.
        if (error != std::errc() || end != limit.value.data() + limit.value.size() || value == 0 ||
            value > kMaxPageSize) {
            return Problem400("limit is a number from 1 to " + std::to_string(kMaxPageSize) + ".",
                              "limit 应为 1 到 " + std::to_string(kMaxPageSize) + " 之间的数字。");
        }
        query.limit = value;
    }
    JokePage page;
    try {
        page = store_.FindApproved(query);
    } catch (const BadJokeQuery& bad) {
        // A query the store refuses is the client's mistake and gets a 400; failures of the store
        // itself go through ApiStoreProblem.
        return Problem400(bad.what(), bad.Chinese());
    } catch (const StoreError& error) {
        return ApiStoreProblem(error,
                               ClientAddress(request.peerAddress, request.forwardedFor, proxies_),
                               /*crossOrigin=*/true);
    }
    std::string text = JokePageJson(page, jokes_.Categories());
    // The tag is computed before the text is moved into the body. Pages aren't kept, so a matching
    // If-None-Match saves the sending but not the search.
    JsonBody json{nullptr, EntityTagOf(text)};
    json.body = std::make_shared<const std::string>(std::move(text));
    return TaggedAnswer(request, json, kListCaching);
}

std::shared_ptr<const Response> Router::ApiCategories(const Request& request, const RouteMatch&) {
    return TaggedAnswer(request, apiAnswers_.Categories(), kListCaching);
}

std::shared_ptr<const Response> Router::ApiOpenApi(const Request& request, const RouteMatch&) {
    // Made at the first request and kept. Body and tag come from two calls, so OpenApiDocument
    // must return the same text each time.
    static const JsonBody json{std::make_shared<const std::string>(OpenApiDocument()),
                               EntityTagOf(OpenApiDocument())};
    return TaggedAnswer(request, json, kDescriptionCaching);
}

std::shared_ptr<const Response> Router::ApiPreflight(const Request&, const RouteMatch& match) {
    return Shared(PreflightResponse(AllowedMethods(match.target.path)));
}

// The publish form's token serves an API client as it serves the form: a post
// costs a round trip first, and since this answer carries no CORS headers, a
// page of another origin cannot read it and so cannot post for its visitor.
std::shared_ptr<const Response> Router::ApiPublishToken(const Request&, const RouteMatch&) {
    return Shared(MakeResponse(200, kJson,
                               PublishTokenJson(submissions_.NewFormToken(), kTokenLifetimeSeconds),
                               {{"Cache-Control", "no-store"}}));
}

// Takes a joke as JSON: content type, then the shape of the body, then Submit, whose outcome
// becomes the answer. Every way out reports exactly one PostResult. No answer here is marked
// cross-origin, in keeping with the token route.
std::shared_ptr<const Response> Router::ApiPublish(const Request& request, const RouteMatch&) {
    auto decided = [this](PostResult result) {
        if (events_) events_->PostDecided(result);
    };
    // For requests that never reach Submit; they are counted as Invalid.
    auto refuse = [&](unsigned status, std::string detail, std::string detailZh) {
        decided(PostResult::Invalid);
        return Shared(ProblemResponse(PlainProblem(status, std::move(detail), std::move(detailZh)),
                                      /*crossOrigin=*/false));
    };
    // JSON alone: a browser sends it to another origin only after a preflight,
    // which never grants POST.
    if (!IsJsonContentType(request.contentType)) {
        return refuse(415, "Send the joke as application/json.", "请以 application/json 发送。");
    }
    // With exceptions off, broken JSON gives a discarded value, which isn't an object, so it gets
    // the same 400 as an array or a bare string.
    nlohmann::json body = nlohmann::json::parse(request.body, nullptr, /*allow_exceptions=*/false);
    bool wrongType = !body.is_object();
    Submission submission;
    // StringMember looks members up by name, so it runs only on an object.
    if (!wrongType) {
        submission.joke = StringMember(body, "text", wrongType);
        submission.author = StringMember(body, "author", wrongType);
        submission.formToken = StringMember(body, "token", wrongType);
    }
    if (wrongType) {
        return refuse(400, "The body is a JSON object with the strings text, author and token.",
                      "请求体应为含 text、author、token 字符串的 JSON 对象。");
    }
    // The token is both halves of the form's pair: there is no cookie here.
    submission.cookieToken = submission.formToken;
    std::string client = ClientAddress(request.peerAddress, request.forwardedFor, proxies_);
    submission.address = client;

    SubmitResult result;
    try {
        result = submissions_.Submit(submission);
    } catch (const StoreError& error) {
        // A duplicate reported by the store as an error is counted as such, apart from real
        // storage failures.
        decided(error.Kind() == StoreErrorKind::Duplicate ? PostResult::Duplicate
                                                          : PostResult::Storage);
        return ApiStoreProblem(error, client, /*crossOrigin=*/false);
    }
    decided(PostResultOf(result.outcome));
    if (result.outcome == SubmitOutcome::Accepted) {
        // 202 and not 201: the joke is taken in but still waits for a moderator.
        return Shared(MakeResponse(202, kJson, PendingJokeJson(result.jokeId),
                                   {{"Cache-Control", "no-store"}}));
    }
    // A nonzero withoutGbk is worked into the message; otherwise the outcome's fixed sentence is
    // used.
    std::string pageMessage = result.withoutGbk != 0
                                  ? NotGbkMessage(result.withoutGbk)
                                  : std::string(MapSubmitOutcome(result.outcome).message);
    return Shared(ProblemResponse(SubmitProblem(result, pageMessage), /*crossOrigin=*/false));
}

// Turns a store failure into a problem answer. storeErrors_ records it under the client's key and
// decides the status, the Chinese message and the retry time; the English detail is just the
// reason phrase, such as "Service Unavailable." for 503.
std::shared_ptr<const Response> Router::ApiStoreProblem(const StoreError& error,
                                                        const std::string& client,
                                                        bool crossOrigin) {
    HttpOutcome outcome = storeErrors_.Record(error, ClientKey(client), "answering the API: ");
    Problem problem = PlainProblem(outcome.status, std::string(ReasonPhrase(outcome.status)) + ".",
                                   std::string(outcome.message));
    // A duplicate gets its own type, title and detail so a client can tell it apart; the status
    // and the Chinese message stay as recorded.
    if (error.Kind() == StoreErrorKind::Duplicate) {
        problem.type = "tag:jokeserver,2026:problem:duplicate";
        problem.title = "Duplicate joke";
        problem.detail = "This joke has been posted before.";
    }
    problem.retryAfterSeconds = outcome.retryAfterSeconds;
    return Shared(ProblemResponse(problem, crossOrigin));
}

}  // namespace jokeserver
