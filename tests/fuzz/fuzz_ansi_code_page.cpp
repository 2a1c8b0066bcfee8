// Code page 936 both ways. Decoding: a buffer split at arbitrary points (a
// character may straddle two pieces) decodes exactly as the whole buffer does.
// Encoding: every character becomes one character of the code page, "?" where
// it has none, so decoding the bytes again gives as many characters; checked for
// decoded text and for arbitrary UTF-16 (lone surrogates included).
#include "platform/AnsiCodePage.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// Code points, a lone surrogate counting as one.
qsizetype CodePoints(const QString& text) {
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i, ++count) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ++i;
    }
    return count;
}

void CheckEncodingKeepsEveryCharacter(const QString& text) {
    const QByteArray bytes = ansicodepage::FromUnicode(text);
    if (bytes.size() > 2 * text.size()) Fail("more than two bytes for one UTF-16 unit");
    if (CodePoints(ansicodepage::ToUnicode(std::string_view(bytes.data(), bytes.size()))) !=
        CodePoints(text)) {
        Fail("encoding lost or added characters");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    std::vector<std::size_t> cuts(input.ConsumeIntegralInRange<std::size_t>(0, 8));
    for (std::size_t& cut : cuts) cut = input.ConsumeIntegral<std::uint16_t>();
    const std::string bytes = input.ConsumeRemainingBytesAsString();

    for (std::size_t& cut : cuts) cut %= bytes.size() + 1;
    std::sort(cuts.begin(), cuts.end());
    std::vector<std::string> pieces;
    std::size_t from = 0;
    for (const std::size_t cut : cuts) {
        pieces.push_back(bytes.substr(from, cut - from));  // empty pieces too
        from = cut;
    }
    pieces.push_back(bytes.substr(from));

    const QString whole = ansicodepage::ToUnicode(bytes);
    if (ansicodepage::ToUnicode(pieces) != whole) Fail("split buffer decodes differently");
    CheckEncodingKeepsEveryCharacter(whole);

    QString units(static_cast<qsizetype>(bytes.size() / 2), Qt::Uninitialized);
    std::memcpy(units.data(), bytes.data(), static_cast<std::size_t>(units.size()) * 2);
    CheckEncodingKeepsEveryCharacter(units);
    return 0;
}
