#include "server/text/joke_text.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>
#include <unicode/uversion.h>

#include <vector>

#include "server/text/canonical_order.h"

namespace jokeserver {
namespace {

constexpr std::string_view kIdeographicSpace = "\xE3\x80\x80";

// Trims ASCII spaces and U+3000 at the end of a line.
std::string_view TrimLineEnd(std::string_view line) {
    while (!line.empty()) {
        if (line.back() == ' ' || line.back() == '\t') {
            line.remove_suffix(1);
        } else if (line.ends_with(kIdeographicSpace)) {
            line.remove_suffix(kIdeographicSpace.size());
        } else {
            break;
        }
    }
    return line;
}

bool IsBlank(std::string_view line) {
    return TrimLineEnd(line).empty();
}

// Returns the length of the whole format character the text ends in, or 0.
size_t FormatCharacterAtEnd(std::string_view text) {
    auto end = static_cast<int32_t>(text.size());
    int32_t start = end;
    while (start > 0 && end - start < 3 && U8_IS_TRAIL(static_cast<uint8_t>(text[start - 1]))) {
        --start;
    }
    if (start == 0) return 0;
    --start;  // the lead byte
    int32_t i = start;
    UChar32 c = 0;
    U8_NEXT(text.data(), i, end, c);
    bool format = c >= 0 && i == end && u_charType(c) == U_FORMAT_CHAR;
    return format ? static_cast<size_t>(end - start) : 0;
}

// Drops format characters (general category Cf: zero-width spaces and joiners,
// byte order marks, soft hyphens, bidi controls). They show nothing, have no
// GBK form, and would make copies of one joke look different or turn the
// moderator's terminal text around. Malformed bytes stay for the GBK check,
// unless they join across a dropped character into another format character.
std::string WithoutFormatCharacters(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    int32_t length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(text.data(), i, length, c);
        if (c >= 0 && u_charType(c) == U_FORMAT_CHAR) continue;
        kept.append(text.data() + start, static_cast<size_t>(i - start));
        // A stray trail byte may complete what a dropped character cut off.
        if (c < 0 && i - start == 1 && U8_IS_TRAIL(static_cast<uint8_t>(text[start]))) {
            kept.resize(kept.size() - FormatCharacterAtEnd(kept));
        }
    }
    return kept;
}

// Returns the text with every space separator but U+3000 as a plain space.
// Pasted text brings no-break or typographic spaces that look like nothing
// special but have no GBK form; U+3000 has one and indents Chinese paragraphs.
// Malformed bytes stay for the GBK check.
std::string WithPlainSpaces(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(text.data(), i, length, c);
        if (c > 0x20 && c != 0x3000 && u_charType(c) == U_SPACE_SEPARATOR) {
            result += ' ';
        } else {
            result.append(text.data() + start, static_cast<size_t>(i - start));
        }
    }
    return result;
}

// The steps that cost time linear in the text and only ever drop or replace
// characters, before anything costly: format characters dropped, spaces made
// plain, CR LF and lone CR as LF, white space trimmed from the end of each
// line, blank lines and spaces trimmed at both ends. Normalising to NFC after
// them gives what it gives before them: it makes no white space, line break or
// format character, and never composes one.
std::string Trimmed(std::string_view input) {
    std::string stripped = WithPlainSpaces(WithoutFormatCharacters(input));
    std::string_view text = stripped;
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\n' || text[i] == '\r') {
            lines.push_back(TrimLineEnd(text.substr(start, i - start)));
            if (i + 1 < text.size() && text[i] == '\r' && text[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
    size_t first = 0;
    while (first < lines.size() && IsBlank(lines[first])) ++first;
    size_t last = lines.size();
    while (last > first && IsBlank(lines[last - 1])) --last;
    std::string trimmed;
    trimmed.reserve(text.size());
    for (size_t i = first; i < last; ++i) {
        if (i > first) trimmed += '\n';
        trimmed += lines[i];
    }
    // Leading spaces of the first line are dropped; inner indentation stays.
    size_t lead = 0;
    while (true) {
        if (lead < trimmed.size() && (trimmed[lead] == ' ' || trimmed[lead] == '\t')) {
            ++lead;
        } else if (std::string_view(trimmed).substr(lead).starts_with(kIdeographicSpace)) {
            lead += kIdeographicSpace.size();
        } else {
            break;
        }
    }
    trimmed.erase(0, lead);
    return trimmed;
}

// Returns the text in NFC: pasted text brings decomposed accents. Malformed
// bytes stay for the GBK check, and split the text into runs normalised one by one.
std::string Composed(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return std::string(text);
    std::string result;
    result.reserve(text.size());
    auto length = static_cast<int32_t>(text.size());
    int32_t run = 0;
    auto appendRun = [&](int32_t end) {
        if (end <= run) return;
        auto piece = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data() + run, end - run));
        NormalizeLinearly(*nfc, piece, status).toUTF8String(result);
    };
    for (int32_t i = 0; i < length;) {
        int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(text.data(), i, length, c);
        if (c >= 0) continue;
        appendRun(start);
        result.append(text.data() + start, static_cast<size_t>(i - start));
        run = i;
    }
    appendRun(length);
    if (U_FAILURE(status)) return std::string(text);
    return result;
}

// The bounds of a posted text (see kMaxPostedTextBytes), on the trimmed text.
bool WithinPostedTextBounds(std::string_view trimmed) {
    if (trimmed.size() > kMaxPostedTextBytes) return false;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return false;
    // Malformed bytes read as U+FFFD, a starter: the runs Composed normalises apart.
    auto text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(trimmed.data(), static_cast<int32_t>(trimmed.size())));
    return LongestNonStarterRun(*nfc, text) <= kMaxCombiningMarksInARow;
}

// NFKC with case folding, as UTF-16. Linear also where dropping white space
// has joined marks into long runs: U+00A8 and U+309B are a space and a mark each.
icu::UnicodeString Folded(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* fold = icu::Normalizer2::getNFKCCasefoldInstance(status);
    if (U_FAILURE(status)) return text;
    icu::UnicodeString folded = NormalizeLinearly(*fold, text, status);
    return U_FAILURE(status) ? text : folded;
}

}  // namespace

std::string NormalizeJokeText(std::string_view input) {
    return Composed(Trimmed(input));
}

std::optional<std::string> NormalizePostedText(std::string_view input) {
    std::string trimmed = Trimmed(input);
    if (!WithinPostedTextBounds(trimmed)) return std::nullopt;
    return Composed(trimmed);
}

std::string DuplicateKey(std::string_view normalized) {
    // NFKC merges fullwidth letters, digits and punctuation and compatibility
    // forms; case folding merges letter case, which in a Chinese joke only
    // its Latin letters have.
    icu::UnicodeString folded = Folded(icu::UnicodeString::fromUTF8(
        icu::StringPiece(normalized.data(), static_cast<int32_t>(normalized.size()))));
    icu::UnicodeString withoutSpaces;
    for (int32_t i = 0; i < folded.length();) {
        UChar32 c = folded.char32At(i);
        if (!u_isUWhiteSpace(c)) withoutSpaces.append(c);
        i += U16_LENGTH(c);
    }
    // Again: a mark that followed a space (as NFKC spells U+00B4) may now
    // compose with the letter before it.
    std::string key;
    Folded(withoutSpaces).toUTF8String(key);
    return key;
}

namespace {

// Folds the text and makes white space as SearchText says; with keepLineBreaks
// false every LF is white space like any other.
std::string FoldedForSearch(std::string_view text, bool keepLineBreaks) {
    icu::UnicodeString folded = Folded(icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))));
    icu::UnicodeString result;
    bool spaceWaiting = false;  // a space to write before the next character of this line
    int32_t lineStart = 0;
    for (int32_t i = 0; i < folded.length();) {
        UChar32 c = folded.char32At(i);
        i += U16_LENGTH(c);
        if (c == '\n' && keepLineBreaks) {
            result.append(static_cast<UChar>('\n'));
            lineStart = result.length();
            spaceWaiting = false;
        } else if (u_isUWhiteSpace(c)) {
            spaceWaiting = result.length() > lineStart;
        } else {
            if (spaceWaiting) result.append(static_cast<UChar>(' '));
            spaceWaiting = false;
            result.append(c);
        }
    }
    std::string utf8;
    result.toUTF8String(utf8);
    return utf8;
}

}  // namespace

std::string SearchText(std::string_view normalized) {
    return FoldedForSearch(normalized, true);
}

std::string SearchTextRule() {
    // Raise the number with any change to what FoldedForSearch makes of a text.
    constexpr const char* kOwnRule = "1";
    UVersionInfo unicode;
    u_getUnicodeVersion(unicode);
    char version[U_MAX_VERSION_STRING_LENGTH];
    u_versionToString(unicode, version);
    return std::string(kOwnRule) + " unicode " + version;
}

std::optional<std::string> SearchQueryText(std::string_view query) {
    auto length = static_cast<int32_t>(query.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(query.data(), i, length, c);
        if (c < 0) return std::nullopt;
        if (u_iscntrl(c) && !u_isUWhiteSpace(c)) return std::nullopt;
    }
    return FoldedForSearch(WithoutFormatCharacters(query), false);
}

std::string WithCrLf(std::string_view normalized) {
    std::string text;
    text.reserve(normalized.size() + normalized.size() / 16);
    for (char c : normalized) {
        if (c == '\n') text += '\r';
        text += c;
    }
    return text;
}

bool HasControlCharacter(std::string_view text) {
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\n' && c != '\t') || byte == 0x7f) return true;
    }
    return false;
}

std::string EncodeUtf8(char32_t character) {
    auto c = static_cast<UChar32>(character);
    if (c < 0 || c > 0x10FFFF || U_IS_SURROGATE(c)) c = 0xFFFD;
    char bytes[U8_MAX_LENGTH];
    int32_t length = 0;
    U8_APPEND_UNSAFE(bytes, length, c);
    return std::string(bytes, static_cast<size_t>(length));
}

bool IsValidUtf8(std::string_view text) {
    auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(text.data(), i, length, c);
        if (c < 0) return false;
    }
    return true;
}

size_t CountCharacters(std::string_view utf8) {
    size_t count = 0;
    for (char c : utf8) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    }
    return count;
}

}  // namespace jokeserver
