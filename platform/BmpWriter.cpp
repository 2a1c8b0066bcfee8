/*
 * Serialises a 1-bit image as a BMP file: a 62-byte header with two colours, then the pixel rows
 * from bottom to top. Sizes are worked out and checked before the first byte goes out, but a
 * device error midway leaves a partial file behind.
 */
#include "platform/BmpWriter.h"

#include <QIODevice>
#include <QImage>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/Graphic.h"

namespace {

constexpr std::uint32_t kFileHeaderSize = 14;
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kColorTableSize = 2 * 4;
constexpr std::int32_t kPixelsPerMetre = 3780;  // 96 dpi

// Appends the low Bytes bytes of Value, lowest first, whatever the host's byte order: 62 in four
// bytes becomes 3E 00 00 00.
void PutLE(std::vector<std::uint8_t>& Out, std::uint32_t Value, int Bytes) {
    for (int i = 0; i < Bytes; ++i) Out.push_back(static_cast<std::uint8_t>(Value >> (8 * i)));
}

void WriteAll(QIODevice& Stream, const std::uint8_t* Data, std::size_t Size) {
    // A short write counts as failure and is not retried.
    if (Stream.write(reinterpret_cast<const char*>(Data), static_cast<qint64>(Size)) !=
        static_cast<qint64>(Size)) {
        throw EWriteError("Stream write error");
    }
}

}  // namespace

void WriteMonoBmp(const QImage& Image, const QList<QRgb>& ColorTable, QIODevice& Stream) {
    if (ColorTable.size() != 2) throw EInvalidGraphicOperation("A 1-bit bitmap needs two colours");
    const auto width = static_cast<std::uint32_t>(Image.width());
    const auto height = static_cast<std::uint32_t>(Image.height());
    // A width of 10 uses 2 bytes, padded to 4 in the file.
    const std::uint32_t usedBytes = (width + 7) / 8;
    const std::uint32_t rowBytes = (usedBytes + 3) / 4 * 4;  // BMP rows end on 4-byte boundaries
    const std::uint32_t pixelOffset = kFileHeaderSize + kInfoHeaderSize + kColorTableSize;
    const std::uint64_t fileSize = pixelOffset + std::uint64_t{rowBytes} * height;
    // Passing this check also means that rowBytes * height, computed in 32 bits below, cannot
    // wrap.
    if (fileSize > UINT32_MAX) throw EInvalidGraphicOperation("Bitmap too large for a BMP file");

    std::vector<std::uint8_t> header;
    header.reserve(pixelOffset);
    header.push_back('B');
    header.push_back('M');
    PutLE(header, static_cast<std::uint32_t>(fileSize), 4);
    PutLE(header, 0, 4);  // reserved
    PutLE(header, pixelOffset, 4);
    PutLE(header, kInfoHeaderSize, 4);
    PutLE(header, width, 4);
    PutLE(header, height, 4);  // positive: rows stored bottom-up
    PutLE(header, 1, 2);       // planes
    PutLE(header, 1, 2);       // bits per pixel
    PutLE(header, 0, 4);       // BI_RGB
    PutLE(header, rowBytes * height, 4);
    PutLE(header, kPixelsPerMetre, 4);
    PutLE(header, kPixelsPerMetre, 4);
    PutLE(header, 2, 4);  // colours used
    PutLE(header, 0, 4);  // colours important: all
    // Entries are stored blue, green, red, zero. They come from the parameter; the image's own
    // table is not consulted.
    for (const QRgb rgb : ColorTable) {
        header.push_back(static_cast<std::uint8_t>(qBlue(rgb)));
        header.push_back(static_cast<std::uint8_t>(qGreen(rgb)));
        header.push_back(static_cast<std::uint8_t>(qRed(rgb)));
        header.push_back(0);
    }
    WriteAll(Stream, header.data(), header.size());

    // Bits past the last pixel are cleared so that the file does not depend on padding.
    const std::uint8_t lastByteMask =
        width % 8 == 0 ? 0xFF : static_cast<std::uint8_t>(0xFF << (8 - width % 8));
    std::vector<std::uint8_t> row(rowBytes, 0);
    // Tests before decrementing, so the unsigned counter ends after row 0 and a height of 0 writes
    // no rows.
    for (std::uint32_t y = height; y-- > 0;) {
        // Copies only the used bytes, leaving the padding zero from the initial fill.
        std::memcpy(row.data(), Image.constScanLine(static_cast<int>(y)), usedBytes);
        if (usedBytes > 0) row[usedBytes - 1] &= lastByteMask;
        WriteAll(Stream, row.data(), row.size());
    }
}
