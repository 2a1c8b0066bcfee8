#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Bitmap.h"
#include "qr/qrsymbol.h"

namespace qrcode {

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

    // Protected rather than private so that a benchmark's subclass can time
    // painting and encoding apart.
    // Paints the symbol into the bitmap; fails with EQRCodeError (no symbol, bad geometry).
    void RenderCode();
    // The settings the encoder gets.
    TQRSymbolSettings SymbolSettings() const;

private:
    // The cached symbol, encoding it first if needed; nullptr when the text has none.
    PQRCode GetCode();

    std::int32_t FBlockSize = 3;
    std::int32_t FMargin = 4;
    // The encoder's defaults are the ones the joke service sizes jokes with.
    std::int32_t FVersion = TQRSymbolSettings{}.Version;
    QRecLevel FLevel = TQRSymbolSettings{}.Level;
    QRencodeMode FEncodeMode = TQRSymbolSettings{}.EncodeMode;
    bool FCaseSensitive = TQRSymbolSettings{}.CaseSensitive;
    bool FEightBit = TQRSymbolSettings{}.EightBit;
    std::string FText;
    TQRCodeOwner FCode;
    TQRCodeFailure FCodeFailure = TQRCodeFailure::NoSymbol;  // why FCode is missing
    bool FRedrawNeeded = false;
    bool FDrawing = false;
};

}  // namespace qrcode
