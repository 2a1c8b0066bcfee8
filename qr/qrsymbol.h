// The QR encoder behind our own types, without Qt: the one place that calls the
// encoder library, shared by the QR code picture and the joke service, so that
// the service sizes a joke's code exactly as the program will make it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

// The names live in this namespace because the encoder library's header declares
// the same enumerations at global scope.
namespace qrcode {

// Error-correction levels, with the encoder library's values.
enum QRecLevel : std::uint8_t {
    QR_ECLEVEL_L = 0,
    QR_ECLEVEL_M = 1,
    QR_ECLEVEL_Q = 2,
    QR_ECLEVEL_H = 3,
};

// Encoding-mode hints, with the encoder library's values.
enum QRencodeMode : std::uint8_t {
    QR_MODE_NUM = 0,
    QR_MODE_AN = 1,
    QR_MODE_8 = 2,
    QR_MODE_KANJI = 3,
    QR_MODE_STRUCTURE = 4,
};

// The encoded symbol as the encoder library returns it; only qrsymbol.cpp looks inside.
struct TQRCode;
using PQRCode = TQRCode*;

// Releases a symbol with the encoder library's QRcode_free.
struct TQRCodeFree {
    void operator()(PQRCode Code) const;
};
using TQRCodeOwner = std::unique_ptr<TQRCode, TQRCodeFree>;

// Why a QR code picture could not be made.
enum class TQRCodeFailure {
    NoSymbol,     // empty text or a mode hint the text cannot be encoded with
    TextTooLong,  // more than a version-40 symbol holds at the level
    OutOfMemory,  // the encoder ran out of memory
    BadGeometry,  // BlockSize below 1, Margin below 0, or a picture too large
};

class EQRCodeError : public std::runtime_error {
public:
    EQRCodeError(TQRCodeFailure Failure, const char* Message)
        : std::runtime_error(Message), FFailure(Failure) {}
    TQRCodeFailure Failure() const { return FFailure; }

private:
    TQRCodeFailure FFailure;
};

// Throws the EQRCodeError that describes Failure.
[[noreturn]] void ThrowQRCodeFailure(TQRCodeFailure Failure);

// What a symbol depends on besides the text. The defaults are the QR page's: a
// picture made with its defaults encodes exactly like this.
struct TQRSymbolSettings {
    std::int32_t Version = 0;  // smallest version to use; 0 = as small as the text allows
    QRecLevel Level = QR_ECLEVEL_L;
    QRencodeMode EncodeMode = QR_MODE_8;  // mode hint
    bool CaseSensitive = true;
    bool EightBit = false;  // the whole text as one 8-bit segment
};

// Returns the symbol of Text (read up to its first zero byte, as the encoder
// does) with Settings, or nullptr with *Failure saying why. A text longer than
// any symbol holds fails as TextTooLong before the encoder spends time on it.
TQRCodeOwner EncodeSymbol(const std::string& Text, const TQRSymbolSettings& Settings,
                          TQRCodeFailure* Failure);

// The most bytes of text that a symbol can hold at Level (a version-40 symbol's
// capacity): as one 8-bit segment with EightBit, else as digits, the densest
// text the encoder packs whatever the mode hint.
std::size_t MaxSymbolTextBytes(QRecLevel Level, bool EightBit);

// The symbol's version (1-40), modules per side (17 + 4 x version), and its
// Width x Width module bytes, row by row; a module is dark when bit 0 is set.
int SymbolVersion(const TQRCode& Code);
int SymbolWidth(const TQRCode& Code);
const unsigned char* SymbolModules(const TQRCode& Code);

}  // namespace qrcode
