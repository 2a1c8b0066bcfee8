// A joke's QR code as the web pictures draw it: the code the program draws for
// the joke, read back from the PNG (libpng) and the SVG (librsvg) by zbar as the
// joke's GBK bytes and the signature line.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "GbkViaIconv.h"
#include "QrPictures.h"
#include "Repeat.h"
#include "qr/qrjoke.h"
#include "qr/qrsymbol.h"
#include "server/qrimages/joke_qr_modules.h"
#include "server/qrimages/qr_png.h"
#include "server/qrimages/qr_svg.h"

namespace jokeserver {
namespace {

using testsupport::GreyPicture;

constexpr const char* kWebHost = "jokes.example.cn:8790";

struct JokeCase {
    const char* name;
    std::string joke;  // UTF-8, LF line breaks, as stored
    int version;       // of the program's code; 0: the program draws none
};

void PrintTo(const JokeCase& c, std::ostream* os) {
    *os << c.name;
}

// The joke as the joke routes serve it and the program's memo hands it to the
// encoder: code page 936 (by iconv, not the service's ICU), CR LF line breaks.
std::string GbkWithCrLf(const std::string& utf8) {
    std::string crlf;
    for (char c : utf8) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    return testsupport::GbkViaIconv(crlf);
}

std::string CodeText(const std::string& utf8) {
    return GbkWithCrLf(utf8) + "\r\n" + "Brevlin " + kWebHost + "\r\n";
}

// The picture's modules, read at each module's centre, against the encoder's.
void ExpectModules(const GreyPicture& picture, const qrcode::TQRCode& code) {
    const int width = qrcode::SymbolWidth(code);
    const int scale = PixelsPerModule(width);
    ASSERT_EQ(picture.width, QrPicturePixels(width));
    ASSERT_EQ(picture.height, QrPicturePixels(width));
    const unsigned char* modules = qrcode::SymbolModules(code);
    int wrong = 0;
    for (int y = -kQuietZoneModules; y < width + kQuietZoneModules; ++y) {
        for (int x = -kQuietZoneModules; x < width + kQuietZoneModules; ++x) {
            const bool inside = x >= 0 && y >= 0 && x < width && y < width;
            const bool dark = inside && (modules[y * width + x] & 1) != 0;
            const int px = (x + kQuietZoneModules) * scale + scale / 2;
            const int py = (y + kQuietZoneModules) * scale + scale / 2;
            if (picture.IsDark(px, py) != dark) ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0) << "modules that differ from the encoder's";
}

class JokeQrPictures : public testing::TestWithParam<JokeCase> {};

// The program's encoder function with the program's settings, fed the bytes the
// program feeds it: what the server draws must be that symbol, module for module.
TEST_P(JokeQrPictures, AreTheProgramsCodeAndScanAsTheJokesBytes) {
    const JokeCase& c = GetParam();
    const std::string text = CodeText(c.joke);
    const std::optional<QrModules> modules = JokeQrModules(GbkWithCrLf(c.joke), kWebHost);
    qrcode::TQRCodeFailure failure{};
    const qrcode::TQRCodeOwner program =
        qrcode::EncodeSymbol(text, qrcode::TQRSymbolSettings{}, &failure);
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(qrcode::SymbolVersion(*program), c.version == 0 ? 24 : c.version);
    if (c.version == 0) {
        EXPECT_FALSE(modules) << "a code the program refuses to draw";
        return;
    }
    ASSERT_TRUE(modules);

    const std::optional<GreyPicture> png = testsupport::ReadPng(QrPng(*modules));
    ASSERT_TRUE(png) << "libpng refused the PNG";
    ExpectModules(*png, *program);
    EXPECT_EQ(testsupport::ScanQrCodes(*png), std::vector<std::string>{text});

    if (!testsupport::CanRenderSvg()) GTEST_SKIP() << "librsvg (librsvg2-dev) is not installed";
    const std::optional<GreyPicture> svg = testsupport::RenderSvg(QrSvg(*modules));
    ASSERT_TRUE(svg) << "librsvg refused the SVG";
    ExpectModules(*svg, *program);
    EXPECT_EQ(testsupport::ScanQrCodes(*svg), std::vector<std::string>{text});
}

std::vector<JokeCase> Cases() {
    std::vector<JokeCase> cases = {
        {"one character", "猫", 3},
        {"lines", "老师：你为什么迟到？\n学生：因为路上有个牌子写着“学校，慢行”。", 5},
        {"markup stays bytes", "<script>alert('&amp;')</script> \"引号\"", 4},
        {"digits and capitals", "密码是 123456，不是 ABCDEF。", 4},
        {"ideographic space", "\u3000\u3000从前有座山。", 3},
    };
    // A version-23 code holds 1091 bytes: the joke, CR LF, the signature line
    // "Brevlin jokes.example.cn:8790" (29 bytes) and CR LF leave 1058 for the joke.
    cases.push_back({"largest drawn", testsupport::Repeat("哈", 529), 23});
    cases.push_back({"one byte past the largest", testsupport::Repeat("哈", 529) + "a", 0});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Jokes, JokeQrPictures, testing::ValuesIn(Cases()), [](const auto& info) {
    std::string name;
    for (char c : std::string(info.param.name)) {
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return name;
});

// The pixel size keeps the largest drawn code near a phone's comfort and every
// code at least 4 pixels a module.
TEST(QrPicturePixels, LargestCodeFourPixelsAModuleSmallestAboutAsLarge) {
    EXPECT_EQ(PixelsPerModule(17 + 4 * 23), 4);
    EXPECT_EQ(QrPicturePixels(17 + 4 * 23), 468);
    EXPECT_EQ(PixelsPerModule(21), 16);
    EXPECT_EQ(QrPicturePixels(21), 464);
}

// One path of modules with crisp edges, and nothing else that could run.
TEST(QrSvg, IsOnePathWithCrispEdges) {
    QrModules modules;
    modules.width = 21;
    modules.dark.assign(21 * 21, 0);
    modules.dark[0] = modules.dark[1] = modules.dark[2] = 1;  // one run of three
    modules.dark[21 * 20 + 20] = 1;                           // the last module alone
    const std::string svg = QrSvg(modules);
    EXPECT_NE(svg.find("shape-rendering=\"crispEdges\""), std::string::npos);
    EXPECT_NE(svg.find("d=\"M4 4h3v1h-3zM24 24h1v1h-1z\""), std::string::npos) << svg;
    EXPECT_EQ(svg.find("<path"), svg.rfind("<path"));
    EXPECT_EQ(svg.find("script"), std::string::npos);
}

}  // namespace
}  // namespace jokeserver
