// The service's code page 936 (GBK) converter, both ways.
// Decoding: cut only between characters (a lead byte 0x81-0xFE and its trail
// byte 0x40-0x7E or 0x80-0xFE stay together), the pieces decode to the whole.
// Decoded text without U+FFFD encodes, and those bytes decode to the same text.
// Encoding UTF-8: either the bytes decode back to exactly that text, or the
// encoder refused, and then some character of it has no GBK form (or the UTF-8
// is malformed): nothing is dropped or replaced on the way.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/text/gbk.h"

namespace {

using jokeserver::DecodeGbk;
using jokeserver::EncodeGbk;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

[[noreturn]] void Fail(const char* what, std::string_view text) {
    std::fprintf(stderr, "%s:", what);
    for (char c : text) std::fprintf(stderr, " %02x", static_cast<unsigned char>(c));
    std::fprintf(stderr, "\n");
    std::abort();
}

bool IsLead(unsigned char byte) {
    return byte >= 0x81 && byte <= 0xFE;
}

bool IsTrail(unsigned char byte) {
    return byte >= 0x40 && byte <= 0xFE && byte != 0x7F;
}

// Returns where each character of the GBK bytes starts, and the end.
std::vector<size_t> CharacterBoundaries(std::string_view gbk) {
    std::vector<size_t> boundaries;
    size_t i = 0;
    while (i < gbk.size()) {
        boundaries.push_back(i);
        bool pair = IsLead(static_cast<unsigned char>(gbk[i])) && i + 1 < gbk.size() &&
                    IsTrail(static_cast<unsigned char>(gbk[i + 1]));
        i += pair ? 2 : 1;
    }
    boundaries.push_back(gbk.size());
    return boundaries;
}

// Returns the length of the UTF-8 sequence at the start of text, or 0 when malformed.
size_t Utf8SequenceLength(std::string_view text) {
    auto byte = static_cast<unsigned char>(text[0]);
    size_t length = byte < 0x80                    ? 1
                    : byte >= 0xC2 && byte <= 0xDF ? 2
                    : byte >= 0xE0 && byte <= 0xEF ? 3
                    : byte >= 0xF0 && byte <= 0xF4 ? 4
                                                   : 0;
    if (length == 0 || length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return 0;
    }
    auto second = static_cast<unsigned char>(text[1]);
    if (byte == 0xE0 && second < 0xA0) return 0;   // overlong
    if (byte == 0xED && second >= 0xA0) return 0;  // surrogate
    if (byte == 0xF0 && second < 0x90) return 0;   // overlong
    if (byte == 0xF4 && second >= 0x90) return 0;  // past U+10FFFF
    return length;
}

// Returns whether the UTF-8 is malformed or holds a character the encoder refuses on its own.
bool HasUnencodableCharacter(std::string_view utf8) {
    for (size_t i = 0; i < utf8.size();) {
        size_t length = Utf8SequenceLength(utf8.substr(i));
        if (length == 0 || !EncodeGbk(utf8.substr(i, length))) return true;
        i += length;
    }
    return false;
}

void CheckSplitDecoding(std::string_view gbk, std::vector<size_t> cuts) {
    const std::vector<size_t> boundaries = CharacterBoundaries(gbk);
    for (size_t& cut : cuts) cut = boundaries[cut % boundaries.size()];
    std::sort(cuts.begin(), cuts.end());
    std::string joined;
    size_t from = 0;
    for (size_t cut : cuts) {
        joined += DecodeGbk(gbk.substr(from, cut - from));
        from = cut;
    }
    joined += DecodeGbk(gbk.substr(from));
    const std::string whole = DecodeGbk(gbk);
    if (joined != whole) Fail("pieces decode differently from the whole", gbk);
    if (!gbk.empty() && whole.empty()) Fail("bytes decoded to nothing", gbk);

    if (whole.find(kReplacement) != std::string::npos) return;
    std::optional<std::string> again = EncodeGbk(whole);
    if (!again) Fail("decoded text does not encode", gbk);
    if (DecodeGbk(*again) != whole) Fail("decoded text encodes to other text", gbk);
}

void CheckEncoding(std::string_view utf8) {
    std::optional<std::string> gbk = EncodeGbk(utf8);
    if (!gbk) {
        if (!HasUnencodableCharacter(utf8))
            Fail("refused text whose every character encodes", utf8);
        return;
    }
    if (gbk->size() > utf8.size()) Fail("more GBK bytes than UTF-8 bytes", utf8);
    if (DecodeGbk(*gbk) != utf8) Fail("encoded bytes decode to other text", utf8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    std::vector<size_t> cuts(input.ConsumeIntegralInRange<size_t>(0, 8));
    for (size_t& cut : cuts) cut = input.ConsumeIntegral<std::uint16_t>();
    const std::string bytes = input.ConsumeRemainingBytesAsString();
    CheckSplitDecoding(bytes, cuts);
    CheckEncoding(bytes);
    return 0;
}
