#include "platform/AnsiCodePage.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>

#include <limits>
#include <memory>
#include <stdexcept>

namespace ansicodepage {
namespace {

// The table of Windows' own code page 936 (not GB18030, which maps more). The service
// opens the same table (server/text/gbk.cpp) with the opposite rule on purpose: here a
// character the code page lacks becomes "?", as Windows' own conversion does, because
// the program must show and copy whatever it got; the service refuses such a joke
// instead, so that what it stores reads the same on every Chinese Windows.
constexpr const char* kConverterName = "windows-936-2000";

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

Converter OpenConverter() {
    UErrorCode status = U_ZERO_ERROR;
    Converter conv(ucnv_open(kConverterName, &status));
    if (U_FAILURE(status) || !conv) {
        throw std::runtime_error(std::string("ICU cannot open converter ") + kConverterName + ": " +
                                 u_errorName(status));
    }
    return conv;
}

// Writes the substitute for every character the code page lacks. ICU's own
// substitution skips default-ignorable characters (U+200B, U+FEFF, U+00AD...)
// instead, where the Windows conversion writes "?" for them as for any other.
void U_CALLCONV SubstituteEveryUnmappable(const void* /*context*/, UConverterFromUnicodeArgs* args,
                                          const UChar* /*codeUnits*/, int32_t /*length*/,
                                          UChar32 /*codePoint*/, UConverterCallbackReason reason,
                                          UErrorCode* status) {
    if (reason > UCNV_IRREGULAR) return;  // reset, close or clone: nothing to write
    *status = U_ZERO_ERROR;
    ucnv_cbFromUWriteSub(args, 0, status);
}

// Decodes `count` pieces as one text.
QString Decode(const std::string_view* pieces, std::size_t count) {
    std::size_t total = 0;
    for (std::size_t i = 0; i < count; ++i) total += pieces[i].size();
    if (total == 0) return {};
    if (total > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 2)) {
        throw std::length_error("text too large to decode");
    }
    Converter conv = OpenConverter();
    UErrorCode status = U_ZERO_ERROR;
    // Substitute U+FFFD for every invalid or unmappable sequence.
    ucnv_setToUCallBack(conv.get(), UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr,
                        &status);
    // A byte of this code page never yields more than one UTF-16 unit, and a
    // converter holding back a partial character plus the substitute fits in
    // one more; pages of the buffer that stay unused are never touched.
    QString out(static_cast<qsizetype>(total) + 1, Qt::Uninitialized);
    UChar* const begin = reinterpret_cast<UChar*>(out.data());
    UChar* target = begin;
    UChar* const end = begin + out.size();
    for (std::size_t i = 0; i < count && U_SUCCESS(status); ++i) {
        const char* source = pieces[i].data();
        ucnv_toUnicode(conv.get(), &target, end, &source, source + pieces[i].size(), nullptr,
                       i + 1 == count, &status);
    }
    if (U_FAILURE(status)) {
        throw std::runtime_error(std::string("code page 936 decoding failed: ") +
                                 u_errorName(status));
    }
    out.truncate(static_cast<qsizetype>(target - begin));
    return out;
}

}  // namespace

QString ToUnicode(std::string_view bytes) {
    return Decode(&bytes, 1);
}

QString ToUnicode(const std::vector<std::string>& pieces) {
    std::vector<std::string_view> views(pieces.begin(), pieces.end());
    return Decode(views.data(), views.size());
}

bool IsLeadByte(char byte) {
    const auto value = static_cast<unsigned char>(byte);
    return value >= 0x81 && value <= 0xFE;
}

QByteArray FromUnicode(QStringView text) {
    if (text.isEmpty()) return {};
    Converter conv = OpenConverter();
    UErrorCode status = U_ZERO_ERROR;
    ucnv_setSubstChars(conv.get(), "?", 1, &status);
    ucnv_setFromUCallBack(conv.get(), SubstituteEveryUnmappable, nullptr, nullptr, nullptr,
                          &status);
    if (U_FAILURE(status)) {
        throw std::runtime_error(std::string("code page 936 set-up failed: ") +
                                 u_errorName(status));
    }
    // At most two bytes per UTF-16 unit in a double-byte code page.
    QByteArray out(text.size() * 2, Qt::Uninitialized);
    const UChar* source = reinterpret_cast<const UChar*>(text.data());
    char* target = out.data();
    ucnv_fromUnicode(conv.get(), &target, out.data() + out.size(), &source, source + text.size(),
                     nullptr, true, &status);
    if (U_FAILURE(status)) {
        throw std::runtime_error(std::string("code page 936 encoding failed: ") +
                                 u_errorName(status));
    }
    out.truncate(static_cast<qsizetype>(target - out.data()));
    return out;
}

}  // namespace ansicodepage
