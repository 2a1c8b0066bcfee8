// Jokes posted through the publish page: checked, then stored as pending.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "server/clock/clock.h"
#include "server/publish/form_tokens.h"
#include "server/publish/joke_qr_code.h"
#include "server/publish/post_limit.h"
#include "server/store/joke_store.h"

namespace jokeserver {

enum class SubmitOutcome {
    Accepted,
    RateLimited,
    BadToken,
    Empty,
    TooLong,           // over the byte limit
    TooLongForQrCode,  // within it, but its QR code would not scan from the program's window
    NotGbk,
    ControlCharacters,
    AuthorTooLong,
};

struct Submission {
    std::string joke;  // as typed
    std::string author;
    std::string formToken;
    std::string cookieToken;
    std::string address;  // the client's IP address (behind trusted proxies: see ClientAddress)
};

struct SubmitResult {
    SubmitOutcome outcome = SubmitOutcome::Accepted;
    int64_t jokeId = 0;
    std::chrono::seconds retryAfter{0};
    char32_t withoutGbk = 0;  // NotGbk: the first character that has no GBK form, when known
};

// Returns Accepted when the normalised joke and author may be stored, else the
// reason: empty, control characters, no GBK form, over kMaxJokeGbkBytes (with
// CR LF line breaks, as sent to the desktop program), author too long, a QR code
// too large to scan from the window of the program built for `programWebHost`.
SubmitOutcome CheckJoke(std::string_view normalizedJoke, std::string_view normalizedAuthor,
                        std::string_view programWebHost = BuiltProgramWebHost());

class SubmissionService {
public:
    // Jokes are sized for the QR code of the program built for `programWebHost`.
    SubmissionService(JokeStore& store, const Clock& clock, const FormTokens& tokens,
                      PostLimit& postLimit,
                      std::string programWebHost = std::string(BuiltProgramWebHost()));

    // Returns a token for a new publish form.
    std::string NewFormToken();

    // The web host of the program whose QR codes jokes are sized for.
    const std::string& ProgramWebHost() const { return programWebHost_; }

    // Checks the submission and stores it as pending; when this returns
    // Accepted the row is committed. Throws StoreError (Duplicate, Busy, Failure).
    SubmitResult Submit(const Submission& submission);

private:
    JokeStore& store_;
    const Clock& clock_;
    const FormTokens& tokens_;
    PostLimit& postLimit_;
    std::string programWebHost_;
};

}  // namespace jokeserver
