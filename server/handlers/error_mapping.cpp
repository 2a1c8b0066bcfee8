/*
 * Turns the results of a submission and the store's errors into a status code, a message for the
 * page and a retry delay, and submission results also into the coarser ones that are counted. The
 * mappings are switches without a default, each followed by a fallback for values that no case
 * returns for. Messages travel as views, so the text behind them has to outlive the outcome: here
 * they are literals or a static string. StoreErrorLog adds counting and logging around the store
 * mapping.
 */
#include "server/handlers/error_mapping.h"

#include <cstdio>
#include <string>

#include "server/text/joke_text.h"

namespace jokeserver {
namespace {

// Names the limit as the publish form's hint does.
std::string_view TooLongMessage() {
    // Static because the outcome holds only a view of it; a local string would leave that view
    // dangling. The limit is halved since a Chinese character takes two bytes in GBK.
    static const std::string message = "笑话太长了：最多 " + std::to_string(kMaxJokeGbkBytes) +
                                       " 字节（约 " + std::to_string(kMaxJokeGbkBytes / 2) +
                                       " 个汉字），请删减后再提交。";
    return message;
}

}  // namespace

HttpOutcome MapSubmitOutcome(SubmitOutcome outcome) {
    switch (outcome) {
        case SubmitOutcome::Accepted:
            return {200, ""};
        case SubmitOutcome::RateLimited:
            return {429, "您发布得太频繁了，请稍后再试。"};
        case SubmitOutcome::BadToken:
            return {403, "表单已过期，请重新提交。"};
        case SubmitOutcome::Empty:
            return {422, "笑话不可为空。"};
        case SubmitOutcome::TooLong:
            return {422, TooLongMessage()};
        case SubmitOutcome::TooLongForQrCode:
            return {422, "笑话太长了，生成的二维码无法用手机扫描。请删减一些文字后再提交。"};
        case SubmitOutcome::NotGbk:
            return {422, "笑话或署名中有无法用 GBK 表示的字符（例如表情符号），请改用普通文字。"};
        case SubmitOutcome::ControlCharacters:
            return {422, "笑话或署名中有不可见的控制字符，请删除后再提交。"};
        case SubmitOutcome::AuthorTooLong:
            return {422, "署名太长了：最多 32 个字。"};
    }
    return {500, "服务器内部错误。"};
}

PostResult PostResultOf(SubmitOutcome outcome) {
    switch (outcome) {
        case SubmitOutcome::Accepted:
            return PostResult::Accepted;
        case SubmitOutcome::RateLimited:
            return PostResult::RateLimited;
        case SubmitOutcome::BadToken:
            return PostResult::BadToken;
        case SubmitOutcome::TooLong:
        case SubmitOutcome::TooLongForQrCode:
            return PostResult::TooLong;
        case SubmitOutcome::NotGbk:
            return PostResult::NotGbk;
        // These share one counted result, though the page gives each its own message.
        case SubmitOutcome::Empty:
        case SubmitOutcome::ControlCharacters:
        case SubmitOutcome::AuthorTooLong:
            break;
    }
    return PostResult::Invalid;
}

std::string NotGbkMessage(char32_t character) {
    char codePoint[16];
    // Pads to at least four hex digits, so 0x41 gives U+0041 and 0x1F600 gives U+1F600; even eight
    // digits and the terminator fit the buffer.
    std::snprintf(codePoint, sizeof codePoint, "U+%04X", static_cast<unsigned>(character));
    return "笑话或署名中的字符“" + EncodeUtf8(character) + "”（" + codePoint +
           "）无法用 GBK 表示，请删除或改用普通文字。";
}

HttpOutcome MapStoreError(StoreErrorKind kind) {
    switch (kind) {
        case StoreErrorKind::Duplicate:
            return {409, "这个笑话已经有人发布过了。"};
        case StoreErrorKind::NotFound:
            return {404, "没有找到。"};
        case StoreErrorKind::Busy:
            return {503, "服务器正忙，请稍后再试。", 1};
        case StoreErrorKind::Unavailable:
            // The store reconnects by itself; a restarting database is back in seconds.
            return {503, "服务器正忙，请稍后再试。", 5};
        case StoreErrorKind::Full:
            // A full disk needs an administrator; don't have clients hammer it meanwhile.
            return {503, "服务器暂时无法保存，请稍后再试。", 60};
        case StoreErrorKind::Failure:
            break;
    }
    return {500, "服务器内部错误，请稍后再试。"};
}

StoreErrorLog::StoreErrorLog(HandlerEvents* events, std::chrono::milliseconds interval)
    : events_(events), log_("storage error", interval) {}

HttpOutcome StoreErrorLog::Record(const StoreError& error, std::string_view client,
                                  std::string_view doing) {
    // A duplicate is the poster's doing, not a fault of the database.
    if (error.Kind() != StoreErrorKind::Duplicate) {
        // The pointer may be null, and then nothing is counted; logging and mapping go on.
        if (events_) events_->StoreFailed(error.Kind());
        // The two texts are joined as they are, so the caller's prefix brings its own separator,
        // as in "storing a post: ".
        log_.Record(client, std::string(doing) + error.what());
    }
    return MapStoreError(error.Kind());
}

}  // namespace jokeserver
