/*
 * Converts text between code page 936 bytes and UTF-16 through ICU. Each call opens its own
 * converter, passes the whole input with the flush flag set and trims a worst-case buffer to what
 * was written, so calls share no conversion state. Characters that cannot be converted are
 * substituted; exceptions are left for ICU failures and oversized input.
 */
#include "platform/AnsiCodePage.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <limits>
#include <memory>
#include <stdexcept>

namespace AnsiCodePage {
namespace {

// The table of Windows' own code page 936 (not GB18030, which maps more).
constexpr const char* kConverterName = "windows-936-2000";

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

Converter OpenConverter() {
    UErrorCode status = U_ZERO_ERROR;
    Converter conv(ucnv_open(kConverterName, &status));
    // ICU warnings pass here, since U_FAILURE is true for error codes only.
    if (U_FAILURE(status) || !conv) {
        throw std::runtime_error(std::string("ICU cannot open converter ") + kConverterName + ": " +
                                 u_errorName(status));
    }
    return conv;
}

}  // namespace

QString ToUnicode(std::string_view bytes) {
    if (bytes.empty()) return {};
    // Half the int32_t range, so that the doubled unit count of the fallback buffer below stays
    // within 32 bits too.
    if (bytes.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max() / 2)) {
        throw std::length_error("text too large to decode");
    }
    Converter conv = OpenConverter();
    UErrorCode status = U_ZERO_ERROR;
    // Substitute U+FFFD for every invalid or unmappable sequence.
    ucnv_setToUCallBack(conv.get(), UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr,
                        &status);
    // Every byte of a double-byte code page yields at most one UTF-16 unit.
    QString out(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
    const char* source = bytes.data();
    const char* sourceEnd = source + bytes.size();
    UChar* target = reinterpret_cast<UChar*>(out.data());
    UChar* const targetStart = target;
    UChar* targetEnd = target + out.size();
    // Moves target past the last unit written. Flush is true because no bytes follow, so a lone
    // lead byte at the end counts as a truncated character instead of being held back. The bytes
    // B4 D3 0D 0A fill three of the four units reserved.
    ucnv_toUnicode(conv.get(), &target, targetEnd, &source, sourceEnd, nullptr, true, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        // Not expected for this table; fall back to a generous buffer.
        status = U_ZERO_ERROR;
        // Drops output the first attempt left pending in the converter, which would otherwise
        // precede the text decoded again from the start.
        ucnv_reset(conv.get());
        out = QString(static_cast<qsizetype>(bytes.size()) * 2, Qt::Uninitialized);
        source = bytes.data();
        target = reinterpret_cast<UChar*>(out.data());
        ucnv_toUnicode(conv.get(), &target, target + out.size(), &source, sourceEnd, nullptr, true,
                       &status);
        out.truncate(static_cast<qsizetype>(target - reinterpret_cast<UChar*>(out.data())));
    } else {
        out.truncate(static_cast<qsizetype>(target - targetStart));
    }
    // Also reports a failed callback set-up: ICU calls do nothing once status holds an error.
    if (U_FAILURE(status)) {
        throw std::runtime_error(std::string("code page 936 decoding failed: ") +
                                 u_errorName(status));
    }
    return out;
}

QByteArray FromUnicode(QStringView text) {
    if (text.isEmpty()) return {};
    Converter conv = OpenConverter();
    UErrorCode status = U_ZERO_ERROR;
    // Replaces the table's own substitution bytes, which the callback would otherwise write.
    ucnv_setSubstChars(conv.get(), "?", 1, &status);
    ucnv_setFromUCallBack(conv.get(), UCNV_FROM_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr,
                          &status);
    if (U_FAILURE(status)) {
        throw std::runtime_error(std::string("code page 936 set-up failed: ") +
                                 u_errorName(status));
    }
    // At most two bytes per UTF-16 unit in a double-byte code page.
    QByteArray out(text.size() * 2, Qt::Uninitialized);
    const UChar* source = reinterpret_cast<const UChar*>(text.data());
    char* target = out.data();
    // U+0061 U+4E2D reserves four bytes and uses three; the rest is truncated below.
    ucnv_fromUnicode(conv.get(), &target, out.data() + out.size(), &source, source + text.size(),
                     nullptr, true, &status);
    if (U_FAILURE(status)) {
        throw std::runtime_error(std::string("code page 936 encoding failed: ") +
                                 u_errorName(status));
    }
    out.truncate(static_cast<qsizetype>(target - out.data()));
    return out;
}

}  // namespace AnsiCodePage
