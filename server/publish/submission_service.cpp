#include "server/publish/submission_service.h"

#include <algorithm>
#include <optional>

#include "server/text/gbk.h"
#include "server/text/joke_text.h"

namespace jokeserver {

SubmitOutcome CheckJoke(std::string_view normalizedJoke, std::string_view normalizedAuthor) {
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
    return SubmitOutcome::Accepted;
}

SubmissionService::SubmissionService(JokeStore& store, const Clock& clock, CsrfTokens& tokens,
                                     RateLimiter& limiter)
    : store_(store), clock_(clock), tokens_(tokens), limiter_(limiter) {}

std::string SubmissionService::NewFormToken() {
    return tokens_.Issue();
}

SubmitResult SubmissionService::Submit(const Submission& submission) {
    // Every post counts against the limit, refused ones too: they cost work as well.
    if (auto wait = limiter_.TryAcquire(submission.address)) {
        return {SubmitOutcome::RateLimited, 0, *wait};
    }
    if (!tokens_.IsValid(submission.formToken, submission.cookieToken)) {
        return {SubmitOutcome::BadToken};
    }
    std::string joke = NormalizeJokeText(submission.joke);
    std::string author = NormalizeJokeText(submission.author);
    std::replace(author.begin(), author.end(), '\n', ' ');  // a name is one line
    SubmitOutcome outcome = CheckJoke(joke, author);
    if (outcome != SubmitOutcome::Accepted) return {outcome};

    NewJoke row;
    row.dedupKey = DuplicateKey(joke);
    row.text = std::move(joke);
    row.author = std::move(author);
    row.submitterAddress = submission.address;
    row.submittedAt =
        std::chrono::duration_cast<std::chrono::seconds>(clock_.Now().time_since_epoch()).count();
    return {SubmitOutcome::Accepted, store_.AddPending(row)};
}

}  // namespace jokeserver
