#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/Bitmap.h"

// The QR code picture. Its names live in this namespace because the encoder
// library's header declares the same enumerations at global scope.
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

// The encoded symbol as the encoder library returns it; only qrcode.cpp looks inside.
struct TQRCode;
using PQRCode = TQRCode*;

// Releases a symbol with the encoder library's QRcode_free.
struct TQRCodeFree {
    void operator()(PQRCode Code) const;
};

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

// A 1-bit bitmap whose pixels are the QR code of Text: BlockSize pixels per module
// and a white quiet zone of Margin modules. The symbol is encoded on demand, kept
// until a setting or the bitmap changes, and painted when the picture is drawn,
// saved or copied.
class TQRCodeGraphic : public TBitmap {
public:
    TQRCodeGraphic();
    ~TQRCodeGraphic() override;

    // Another QR code picture: takes its settings and renders at once (may fail
    // with EQRCodeError). Any other source is copied as a bitmap.
    void Assign(TPersistent* Source) override;
    // Unless the picture is painting itself, the settings' symbol is stale.
    void Changed(TPersistent* Sender) override;
    void Draw(QPainter& Canvas, const QRect& Rect) override;
    // A 1-bit BMP file, black as colour 0 and white as colour 1.
    void SaveToStream(QIODevice& Stream) override;
    std::unique_ptr<TGraphic> NewInstance() const override;
    const char* ClassName() const override { return "TQRCodeGraphic"; }

    std::int32_t BlockSize() const { return FBlockSize; }
    void SetBlockSize(std::int32_t Value);
    std::int32_t Margin() const { return FMargin; }
    void SetMargin(std::int32_t Value);
    // 0 = as small as the text allows; values outside 0..40 are ignored.
    std::int32_t Version() const { return FVersion; }
    void SetVersion(std::int32_t Value);
    QRecLevel Level() const { return FLevel; }
    void SetLevel(QRecLevel Value);
    QRencodeMode EncodeMode() const { return FEncodeMode; }
    void SetEncodeMode(QRencodeMode Value);
    bool CaseSensitive() const { return FCaseSensitive; }
    void SetCaseSensitive(bool Value);
    bool EightBit() const { return FEightBit; }
    void SetEightBit(bool Value);
    // The bytes to encode, already in the ANSI code page.
    const std::string& Text() const { return FText; }
    void SetText(const std::string& Value);

    // The most bytes of Text that a symbol can hold with the current level and
    // 8-bit setting (a version-40 symbol's capacity); a longer text fails as
    // TextTooLong without being encoded.
    std::size_t MaxTextBytes() const;

    // State, for tests: the bitmap does not show the settings yet / a symbol is cached.
    bool RedrawNeeded() const { return FRedrawNeeded; }
    bool HasCode() const { return FCode != nullptr; }

protected:
    // Renders if stale, then fails: a QR code picture is copied only by the target's Assign.
    void AssignTo(TPersistent* Dest) override;
    bool GetEmpty() override;
    // Both encode if needed; fail with EQRCodeError when there is no symbol.
    int GetHeight() override;
    int GetWidth() override;

private:
    friend class TQRCodeGraphicBenchHook;

    // The cached symbol, encoding it first if needed; nullptr when the text has none.
    PQRCode GetCode();
    // Paints the symbol into the bitmap; fails with EQRCodeError (no symbol, bad geometry).
    void RenderCode();

    std::int32_t FBlockSize = 3;
    std::int32_t FMargin = 4;
    std::int32_t FVersion = 0;
    QRecLevel FLevel = QR_ECLEVEL_L;
    QRencodeMode FEncodeMode = QR_MODE_8;
    bool FCaseSensitive = true;
    bool FEightBit = false;
    std::string FText;
    std::unique_ptr<TQRCode, TQRCodeFree> FCode;
    bool FRedrawNeeded = false;
    bool FDrawing = false;
};

}  // namespace qrcode
