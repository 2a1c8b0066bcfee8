// Prints, in hexadecimal, the bytes of every QR code zbar finds in a PNG file,
// one code a line: for the browser test, which screenshots the pages' codes.
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "QrPictures.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: scan_qr_png FILE.png\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::optional<testsupport::GreyPicture> picture = testsupport::ReadPng(file);
    if (!picture) {
        std::cerr << "scan_qr_png: not a PNG file libpng reads: " << argv[1] << "\n";
        return 1;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    for (const std::string& code : testsupport::ScanQrCodes(*picture)) {
        for (unsigned char c : code) std::cout << kHex[c >> 4] << kHex[c & 0xF];
        std::cout << "\n";
    }
    return 0;
}
