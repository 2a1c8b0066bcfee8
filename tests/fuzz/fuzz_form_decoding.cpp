// What a post goes through before it is stored: the form body and query
// decoding, the form-token cookie, and the joke text rules.
// Decoding: escaped text decodes to itself; a form built from fields parses to
// those fields (the first of a repeated name wins); the lenient query parser
// agrees with the strict one wherever that succeeds; a cookie value comes from
// the header itself. Text rules: normalised text is a fixed point (normalising
// again changes nothing) and holds no format character, no CR, no space at a
// line's end and no space separator but U+0020 and U+3000, and is NFC where it
// is well-formed; a joke the checks accept still fits the limit after GBK,
// comes back from the GBK answer the desktop program gets as the same
// normalised text, and has a duplicate key in NFKC with case folding, without
// white space, that is its own key.
#include <fuzzer/FuzzedDataProvider.h>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/http/url_encoding.h"
#include "server/publish/submission_service.h"
#include "server/text/gbk.h"
#include "server/text/joke_text.h"

namespace {

using namespace jokeserver;

[[noreturn]] void Fail(const char* what, std::string_view text) {
    std::fprintf(stderr, "%s:", what);
    for (char c : text) std::fprintf(stderr, " %02x", static_cast<unsigned char>(c));
    std::fprintf(stderr, "\n");
    std::abort();
}

bool HasFormatCharacter(std::string_view text) {
    auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(text.data(), i, length, c);
        if (c >= 0 && u_charType(c) == U_FORMAT_CHAR) return true;
    }
    return false;
}

bool HasOtherSpaceSeparator(std::string_view text) {
    auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(text.data(), i, length, c);
        if (c > 0x20 && c != 0x3000 && u_charType(c) == U_SPACE_SEPARATOR) return true;
    }
    return false;
}

bool HasWhiteSpace(std::string_view text) {
    auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(text.data(), i, length, c);
        if (c >= 0 && u_isUWhiteSpace(c)) return true;
    }
    return false;
}

bool IsWellFormed(std::string_view text) {
    auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(text.data(), i, length, c);
        if (c < 0) return false;
    }
    return true;
}

// Whether well-formed UTF-8 is normalised in the form the normaliser gives.
bool IsNormalized(const icu::Normalizer2* form, std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    bool normalized = form->isNormalizedUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), status);
    return U_SUCCESS(status) && normalized;
}

const icu::Normalizer2* Nfc() {
    UErrorCode status = U_ZERO_ERROR;
    return icu::Normalizer2::getNFCInstance(status);
}

const icu::Normalizer2* NfkcCasefold() {
    UErrorCode status = U_ZERO_ERROR;
    return icu::Normalizer2::getNFKCCasefoldInstance(status);
}

void CheckPercentCoding(std::string_view text) {
    for (bool plusIsSpace : {false, true}) {
        if (PercentDecode(PercentEncode(text), plusIsSpace) != std::optional<std::string>(text)) {
            Fail("escaped text does not decode to itself", text);
        }
    }
    std::optional<std::string> decoded = PercentDecode(text, false);
    if (decoded && decoded->size() > text.size()) Fail("decoding made text longer", text);
    if (text.find('%') == std::string_view::npos && decoded != std::optional<std::string>(text)) {
        Fail("text without escapes changed", text);
    }
}

void CheckFormFields(FuzzedDataProvider& input) {
    FormFields expected;
    std::string body;
    size_t count = input.ConsumeIntegralInRange<size_t>(0, 6);
    for (size_t i = 0; i < count; ++i) {
        std::string name = input.ConsumeRandomLengthString(16);
        std::string value = input.ConsumeRandomLengthString(64);
        if (!body.empty()) body += '&';
        body += PercentEncode(name) + "=" + PercentEncode(value);
        expected.emplace(name, value);  // keeps the first
    }
    std::optional<FormFields> parsed = ParseFormFields(body);
    if (!parsed) Fail("built form refused", body);
    // A field with an empty name and value encodes to "=": parsed as that field.
    if (*parsed != expected) Fail("built form parsed to other fields", body);
}

void CheckQueryParsers(std::string_view encoded) {
    std::optional<FormFields> strict = ParseFormFields(encoded);
    FormFields lenient = ParseQueryLenient(encoded);
    if (strict && *strict != lenient) Fail("lenient and strict parsers disagree", encoded);
}

void CheckCookie(std::string_view header, std::string_view name) {
    std::string_view value = CookieValue(header, name);
    if (value.empty()) return;
    if (value.data() < header.data() ||
        value.data() + value.size() > header.data() + header.size()) {
        Fail("cookie value from outside the header", header);
    }
    if (value.find(';') != std::string_view::npos) Fail("cookie value runs into the next", header);
}

void CheckNormalized(std::string_view input, const std::string& text) {
    if (NormalizeJokeText(text) != text) Fail("normalising twice changed the text", input);
    if (HasFormatCharacter(text)) Fail("format character left", input);
    if (text.find('\r') != std::string::npos) Fail("CR left", input);
    if (HasOtherSpaceSeparator(text)) Fail("space separator other than U+0020 and U+3000", input);
    if (IsWellFormed(text) && !IsNormalized(Nfc(), text)) Fail("not NFC", input);
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', end + 1)) {
        if (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t')) {
            Fail("space at the end of a line", input);
        }
    }
}

// The bounds a post is held to before it is normalised refuse no joke the
// rules would accept, and change nothing in what they let through.
void CheckPostedBounds(std::string_view input, const std::string& text, bool accepted) {
    std::optional<std::string> posted = NormalizePostedText(input);
    if (posted && *posted != text) Fail("posted text normalised otherwise", input);
    if (!posted && accepted) Fail("bounds refused an acceptable text", input);
}

void CheckJokeRules(std::string_view joke, std::string_view author) {
    const std::string text = NormalizeJokeText(joke);
    const std::string name = NormalizeJokeText(author);
    CheckNormalized(joke, text);
    CheckNormalized(author, name);
    const bool accepted = CheckJoke(text, name) == SubmitOutcome::Accepted;
    CheckPostedBounds(joke, text, accepted);
    CheckPostedBounds(author, name, accepted);
    if (!accepted) return;
    if (HasControlCharacter(text) || HasControlCharacter(name))
        Fail("control character accepted", joke);
    std::optional<std::string> served = EncodeGbk(WithCrLf(text));
    if (!served) Fail("accepted joke has no GBK form", joke);
    if (served->size() > kMaxJokeGbkBytes) Fail("accepted joke over the limit", joke);
    if (CountCharacters(name) > kMaxAuthorCharacters) Fail("accepted name over the limit", author);
    if (NormalizeJokeText(DecodeGbk(*served)) != text)
        Fail("served joke reads back differently", joke);
    // Only accepted text gets a key: valid UTF-8, so removing spaces can't join bytes anew.
    const std::string key = DuplicateKey(text);
    if (DuplicateKey(key) != key) Fail("duplicate key of the key differs", joke);
    if (key.find_first_of(" \t\n\r") != std::string::npos) Fail("white space in the key", joke);
    if (key.find("\xE3\x80\x80") != std::string::npos) Fail("ideographic space in the key", joke);
    if (HasWhiteSpace(key)) Fail("white space in the key", joke);
    if (!IsNormalized(NfkcCasefold(), key)) Fail("key not in NFKC with case folding", joke);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string cookieName = input.ConsumeRandomLengthString(16);
    const std::string author = input.ConsumeRandomLengthString(64);
    CheckFormFields(input);
    const std::string text = input.ConsumeRemainingBytesAsString();
    CheckPercentCoding(text);
    CheckQueryParsers(text);
    CheckCookie(text, cookieName);
    CheckCookie(text, "jokeserver_csrf");
    CheckJokeRules(text, author);
    return 0;
}
