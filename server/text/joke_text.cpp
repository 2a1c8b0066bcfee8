#include "server/text/joke_text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <vector>

namespace jokeserver {
namespace {

constexpr std::string_view kIdeographicSpace = "\xE3\x80\x80";

bool IsAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f';
}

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

}  // namespace

std::string NormalizeJokeText(std::string_view input) {
    std::string stripped = WithoutFormatCharacters(input);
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
    std::string normalized;
    for (size_t i = first; i < last; ++i) {
        if (i > first) normalized += '\n';
        normalized += lines[i];
    }
    // Leading spaces of the first line are dropped; inner indentation stays.
    size_t lead = 0;
    while (true) {
        if (lead < normalized.size() && (normalized[lead] == ' ' || normalized[lead] == '\t')) {
            ++lead;
        } else if (std::string_view(normalized).substr(lead).starts_with(kIdeographicSpace)) {
            lead += kIdeographicSpace.size();
        } else {
            break;
        }
    }
    return normalized.substr(lead);
}

std::string DuplicateKey(std::string_view normalized) {
    std::string key;
    key.reserve(normalized.size());
    for (size_t i = 0; i < normalized.size(); ++i) {
        if (IsAsciiSpace(normalized[i]) || normalized[i] == '\r') continue;
        if (normalized.substr(i).starts_with(kIdeographicSpace)) {
            i += kIdeographicSpace.size() - 1;
            continue;
        }
        key += normalized[i];
    }
    return key;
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

size_t CountCharacters(std::string_view utf8) {
    size_t count = 0;
    for (char c : utf8) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    }
    return count;
}

}  // namespace jokeserver
