#include "server/text/gbk.h"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <memory>
#include <vector>

namespace jokeserver {
namespace {

// The table a Chinese Windows system uses for code page 936. The desktop program
// opens the same table (platform/linux/AnsiCodePage.cpp) but turns a character the code
// page lacks into "?", as Windows does, to show whatever it got; here such a character
// is refused (EncodeGbk gives nullopt), so that no stored joke loses a character.
constexpr const char* kConverterName = "windows-936-2000";

struct ConverterCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

// ICU's own stop callback lets default-ignorable characters (U+200B, U+202E...)
// through as if they were not there; this one stops at every unmappable character.
void StopAtAnyUnmappable(const void*, UConverterFromUnicodeArgs*, const UChar*, int32_t, UChar32,
                         UConverterCallbackReason, UErrorCode*) {}

ConverterPtr OpenConverter() {
    UErrorCode status = U_ZERO_ERROR;
    ConverterPtr converter(ucnv_open(kConverterName, &status));
    if (U_FAILURE(status)) return nullptr;
    return converter;
}

}  // namespace

std::optional<std::string> EncodeGbk(std::string_view utf8) {
    if (utf8.empty()) return std::string();
    UErrorCode status = U_ZERO_ERROR;
    int32_t utf16Length = 0;
    u_strFromUTF8(nullptr, 0, &utf16Length, utf8.data(), static_cast<int32_t>(utf8.size()),
                  &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
    std::vector<UChar> utf16(static_cast<size_t>(utf16Length));
    status = U_ZERO_ERROR;
    u_strFromUTF8(utf16.data(), utf16Length, nullptr, utf8.data(),
                  static_cast<int32_t>(utf8.size()), &status);
    if (U_FAILURE(status)) return std::nullopt;

    ConverterPtr converter = OpenConverter();
    if (!converter) return std::nullopt;
    // Refuse instead of writing a substitute: a joke must arrive as it was written.
    ucnv_setFromUCallBack(converter.get(), StopAtAnyUnmappable, nullptr, nullptr, nullptr, &status);
    std::string gbk(static_cast<size_t>(utf16Length) * 2 + 4, '\0');
    int32_t written = ucnv_fromUChars(converter.get(), gbk.data(), static_cast<int32_t>(gbk.size()),
                                      utf16.data(), utf16Length, &status);
    if (U_FAILURE(status)) return std::nullopt;
    gbk.resize(static_cast<size_t>(written));
    return gbk;
}

std::optional<char32_t> FirstCharacterWithoutGbk(std::string_view utf8) {
    ConverterPtr converter = OpenConverter();
    if (!converter) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    ucnv_setFromUCallBack(converter.get(), StopAtAnyUnmappable, nullptr, nullptr, nullptr, &status);
    auto length = static_cast<int32_t>(utf8.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(utf8.data(), i, length, c);
        if (c < 0) return std::nullopt;
        UChar units[2];
        int32_t unitCount = 0;
        U16_APPEND_UNSAFE(units, unitCount, c);
        char bytes[8];
        status = U_ZERO_ERROR;
        ucnv_resetFromUnicode(converter.get());
        ucnv_fromUChars(converter.get(), bytes, sizeof bytes, units, unitCount, &status);
        if (U_FAILURE(status)) return static_cast<char32_t>(c);
    }
    return std::nullopt;
}

std::string DecodeGbk(std::string_view gbk) {
    if (gbk.empty()) return std::string();
    ConverterPtr converter = OpenConverter();
    if (!converter) return std::string();
    UErrorCode status = U_ZERO_ERROR;
    std::vector<UChar> utf16(gbk.size() + 1);
    int32_t length =
        ucnv_toUChars(converter.get(), utf16.data(), static_cast<int32_t>(utf16.size()), gbk.data(),
                      static_cast<int32_t>(gbk.size()), &status);
    if (U_FAILURE(status)) return std::string();
    std::string utf8(static_cast<size_t>(length) * 3, '\0');
    int32_t utf8Length = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(utf8.data(), static_cast<int32_t>(utf8.size()), &utf8Length, utf16.data(), length,
                &status);
    if (U_FAILURE(status)) return std::string();
    utf8.resize(static_cast<size_t>(utf8Length));
    return utf8;
}

}  // namespace jokeserver
