#include "qr/qrsymbol.h"

#include <qrencode.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

namespace qrcode {

static_assert(QR_ECLEVEL_L == static_cast<int>(::QR_ECLEVEL_L));
static_assert(QR_ECLEVEL_M == static_cast<int>(::QR_ECLEVEL_M));
static_assert(QR_ECLEVEL_Q == static_cast<int>(::QR_ECLEVEL_Q));
static_assert(QR_ECLEVEL_H == static_cast<int>(::QR_ECLEVEL_H));
static_assert(QR_MODE_NUM == static_cast<int>(::QR_MODE_NUM));
static_assert(QR_MODE_AN == static_cast<int>(::QR_MODE_AN));
static_assert(QR_MODE_8 == static_cast<int>(::QR_MODE_8));
static_assert(QR_MODE_KANJI == static_cast<int>(::QR_MODE_KANJI));
static_assert(QR_MODE_STRUCTURE == static_cast<int>(::QR_MODE_STRUCTURE));

namespace {

// TQRCode is never defined: a PQRCode is the library's QRcode under another name.
const ::QRcode& Symbol(const TQRCode& Code) {
    return reinterpret_cast<const ::QRcode&>(Code);
}

// The encoder's errno as our failure.
TQRCodeFailure FailureOf(int Error) {
    switch (Error) {
        case ERANGE:
            return TQRCodeFailure::TextTooLong;
        case ENOMEM:
            return TQRCodeFailure::OutOfMemory;
        default:
            return TQRCodeFailure::NoSymbol;
    }
}

// The most bytes a version-40 symbol holds, by level: as one 8-bit segment, and as
// digits, the densest text the encoder packs whatever the mode hint.
constexpr std::array<std::size_t, 4> kMaxEightBitBytes = {2953, 2331, 1663, 1273};
constexpr std::array<std::size_t, 4> kMaxNumericDigits = {7089, 5596, 3993, 3057};

// Whether Text is longer than any symbol can hold, so that encoding it can only
// fail (after the encoder has spent time and memory on splitting it). Settings
// the encoder refuses outright are left to it, so that it names the failure.
bool CannotFit(const std::string& Text, const TQRSymbolSettings& Settings) {
    if (!Settings.EightBit && Settings.EncodeMode != QR_MODE_8 &&
        Settings.EncodeMode != QR_MODE_KANJI) {
        return false;
    }
    return std::strlen(Text.c_str()) > MaxSymbolTextBytes(Settings.Level, Settings.EightBit);
}

}  // namespace

void TQRCodeFree::operator()(PQRCode Code) const {
    QRcode_free(reinterpret_cast<::QRcode*>(Code));
}

void ThrowQRCodeFailure(TQRCodeFailure Failure) {
    switch (Failure) {
        case TQRCodeFailure::TextTooLong:
            throw EQRCodeError(Failure, "text too long for a QR code symbol");
        case TQRCodeFailure::OutOfMemory:
            throw EQRCodeError(Failure, "out of memory while encoding a QR code");
        case TQRCodeFailure::BadGeometry:
            throw EQRCodeError(Failure, "QR code picture too large");
        case TQRCodeFailure::NoSymbol:
            break;
    }
    throw EQRCodeError(TQRCodeFailure::NoSymbol, "no QR code symbol for this text");
}

std::size_t MaxSymbolTextBytes(QRecLevel Level, bool EightBit) {
    if (Level > QR_ECLEVEL_H) return std::numeric_limits<std::size_t>::max();
    return (EightBit ? kMaxEightBitBytes : kMaxNumericDigits)[Level];
}

TQRCodeOwner EncodeSymbol(const std::string& Text, const TQRSymbolSettings& Settings,
                          TQRCodeFailure* Failure) {
    if (CannotFit(Text, Settings)) {
        *Failure = TQRCodeFailure::TextTooLong;
        return nullptr;
    }
    // libqrencode refuses a level past H (EINVAL); it is checked here because a
    // value past H is not one of the C enum's.
    if (Settings.Level > QR_ECLEVEL_H) {
        *Failure = FailureOf(EINVAL);
        return nullptr;
    }
    const auto level = static_cast<::QRecLevel>(Settings.Level);
    errno = 0;
    ::QRcode* code = Settings.EightBit
                         ? QRcode_encodeString8bit(Text.c_str(), Settings.Version, level)
                         : QRcode_encodeString(Text.c_str(), Settings.Version, level,
                                               static_cast<::QRencodeMode>(Settings.EncodeMode),
                                               Settings.CaseSensitive ? 1 : 0);
    if (code == nullptr) *Failure = FailureOf(errno);
    return TQRCodeOwner(reinterpret_cast<PQRCode>(code));
}

int SymbolVersion(const TQRCode& Code) {
    return Symbol(Code).version;
}

int SymbolWidth(const TQRCode& Code) {
    return Symbol(Code).width;
}

const unsigned char* SymbolModules(const TQRCode& Code) {
    return Symbol(Code).data;
}

}  // namespace qrcode
