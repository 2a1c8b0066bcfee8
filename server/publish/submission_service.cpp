#include "server/publish/submission_service.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "server/publish/client_address.h"
#include "server/publish/joke_qr_code.h"
#include "server/text/gbk.h"
#include "server/text/joke_text.h"

namespace jokeserver {

SubmitOutcome CheckJoke(std::string_view normalizedJoke, std::string_view normalizedAuthor,
                        std::string_view programWebHost) {
    if (normalizedJoke.empty()) return SubmitOutcome::Empty;
    if (HasControlCharacter(normalizedJoke) || HasControlCharacter(normalizedAuthor)) {
        return SubmitOutcome::ControlCharacters;
    }
    std::optional<std::string> gbk = EncodeGbk(WithCrLf(normalizedJoke));
    if (!gbk) return SubmitOutcome::NotGbk;
    if (gbk->size() > kMaxJokeGbkBytes) return SubmitOutcome::TooLong;
    if (!EncodeGbk(normalizedAuthor)) return SubmitOutcome::NotGbk;
    if (CountCharacters(normalizedAuthor) > kMaxAuthorCharacters)
        return SubmitOutcome::AuthorTooLong;
    // Last: it runs the QR encoder.
    if (!JokeQrCodeScansFromScreen(*gbk, programWebHost)) return SubmitOutcome::TooLongForQrCode;
    return SubmitOutcome::Accepted;
}

SubmissionService::SubmissionService(JokeStore& store, const Clock& clock, const FormTokens& tokens,
                                     PostLimit& postLimit, std::string programWebHost)
    : store_(store),
      clock_(clock),
      tokens_(tokens),
      postLimit_(postLimit),
      programWebHost_(std::move(programWebHost)) {}

std::string SubmissionService::NewFormToken() {
    return tokens_.Issue();
}

SubmitResult SubmissionService::Submit(const Submission& submission) {
    // Only a post with a valid token counts against the limit: token-less posts
    // from one address must not lock out everyone sharing it. Posts refused
    // for their text count: they cost work as well.
    if (!tokens_.IsValid(submission.formToken, submission.cookieToken)) {
        return {SubmitOutcome::BadToken};
    }
    if (auto wait = postLimit_.TryCharge(ClientKey(submission.address), clock_.Now())) {
        return {SubmitOutcome::RateLimited, 0, *wait};
    }
    // Bounded first: a text past the bounds no joke reaches is too long, before
    // any costly step runs on it.
    std::optional<std::string> postedJoke = NormalizePostedText(submission.joke);
    if (!postedJoke) return {SubmitOutcome::TooLong};
    std::optional<std::string> postedAuthor = NormalizePostedText(submission.author);
    if (!postedAuthor) return {SubmitOutcome::AuthorTooLong};
    std::string joke = std::move(*postedJoke);
    std::string author = std::move(*postedAuthor);
    std::replace(author.begin(), author.end(), '\n', ' ');  // a name is one line
    SubmitOutcome outcome = CheckJoke(joke, author, programWebHost_);
    if (outcome == SubmitOutcome::NotGbk) {
        return {outcome, 0, {}, FirstCharacterWithoutGbk(joke + "\n" + author).value_or(0)};
    }
    if (outcome != SubmitOutcome::Accepted) return {outcome};

    NewJoke row;
    row.dedupKey = DuplicateKey(joke);
    row.text = std::move(joke);
    row.author = std::move(author);
    row.submitterAddress = submission.address;
    row.submittedAt = UnixSeconds(clock_.Now());
    return {SubmitOutcome::Accepted, store_.AddPending(row)};
}

}  // namespace jokeserver
