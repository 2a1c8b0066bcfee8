// Reading QR codes back as a phone would: zbar scans a grey picture. Nothing of
// the program's or the service's own code is used to read what they drew.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// 8-bit grey pixels, row by row.
struct GreyPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;

    std::uint8_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    bool IsDark(int x, int y) const { return At(x, y) < 128; }
};

// Every QR code zbar finds, as raw bytes (binary mode: no charset guessing).
// The picture is framed in white first, so one without a quiet zone scans too
// and a quiet zone of its own is not what makes it scan.
std::vector<std::string> ScanQrCodes(const GreyPicture& picture);

}  // namespace testsupport
