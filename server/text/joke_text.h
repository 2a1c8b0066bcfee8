// The shape of a joke's text: how it is stored, compared and sent.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace jokeserver {

// A joke plus the QR signature line must scan from the program's window. Its
// 241-pixel box gives every module of a code up to version 23 (level L: 1091
// bytes) two screen pixels; larger codes get one, and most of those do not scan.
// 1091 bytes less the signature "\r\nBrevlin localhost:8790\r\n" (26 bytes) of
// the default build. Only the cheap first check: runs of digits or capitals can
// make a shorter joke's code larger, so the publish checks encode it as well.
constexpr size_t kMaxJokeGbkBytes = 1065;
constexpr size_t kMaxAuthorCharacters = 32;

// The bounds a posted text (joke or name) is held to before anything costly
// runs on it, once the rules have dropped what they drop (format characters,
// white space at line ends, blank lines at the ends). No joke that fits
// kMaxJokeGbkBytes is past them: spelled in any canonically equivalent way, a
// GBK byte takes at most three UTF-8 bytes (U+212A KELVIN SIGN for K; the euro
// sign, one byte in code page 936; u and two marks for the pinyin u with
// diaeresis and tone, 5 for 2), and no GBK character is a combining mark or
// decomposes into more than two. 30 marks in a row is the limit of Unicode's
// Stream-Safe Text Format.
constexpr size_t kMaxPostedTextBytes = 3 * kMaxJokeGbkBytes;
constexpr size_t kMaxCombiningMarksInARow = 30;

// Returns the text without format characters (zero-width and bidi controls),
// in NFC, with every Unicode space but U+3000 as a plain space, CR LF and lone
// CR turned into LF, white space trimmed from the end of each line, and blank
// lines and spaces trimmed at both ends. In time linear in the text.
std::string NormalizeJokeText(std::string_view text);

// Returns NormalizeJokeText(text), or nullopt when the text, with what that
// drops dropped, holds more than kMaxPostedTextBytes or more than
// kMaxCombiningMarksInARow combining marks in a row (counted in its canonical
// decomposition): no joke does, and such a text is refused as too long before
// it is normalised, converted or encoded.
std::optional<std::string> NormalizePostedText(std::string_view text);

// Returns the text in NFKC with case folding and without any white space, so
// that the same joke typed with other spacing or line breaks, in fullwidth
// letters and digits or other letter case is recognised as a duplicate. In
// time linear in the text.
std::string DuplicateKey(std::string_view normalized);

// Returns the text as search looks at it: folded as DuplicateKey folds it
// (NFKC with case folding), each run of white space within a line as one
// space, each line trimmed, and the LF between lines kept, so that no search
// matches across a line break (see SearchQueryText). In time linear in the text.
std::string SearchText(std::string_view normalized);

// Names the rule SearchText folds by: this program's own, and the Unicode
// version of the ICU it runs with (NFKC and case folding change with it). A
// search index made under another rule is made again.
std::string SearchTextRule();

// Returns a search query as SearchText would hold it, with its format
// characters dropped and every line break a space (a query is one line); nullopt
// when it is not valid UTF-8 or holds a control character other than white space.
std::optional<std::string> SearchQueryText(std::string_view query);

// Returns the text with every LF as CR LF: the line breaks a Windows text box shows.
std::string WithCrLf(std::string_view normalized);

// Returns whether the text holds a control character other than LF and TAB.
bool HasControlCharacter(std::string_view text);

// Returns the character as UTF-8 (U+FFFD for a surrogate or beyond U+10FFFF).
std::string EncodeUtf8(char32_t character);

// Returns whether the bytes are well-formed UTF-8.
bool IsValidUtf8(std::string_view text);

// Returns the number of Unicode characters of valid UTF-8 text.
size_t CountCharacters(std::string_view utf8);

}  // namespace jokeserver
