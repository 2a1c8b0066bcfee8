#include "service/GetUrlCodes.h"

#include "platform/AnsiCodePage.h"
#include "platform/WinInet.h"

#include <array>
#include <memory>
#include <string>

namespace {

struct HandleCloser {
    void operator()(InternetHandle* h) const { InternetCloseHandle(h); }
};
using Handle = std::unique_ptr<InternetHandle, HandleCloser>;

constexpr std::uint32_t kChunkBytes = 65536;

}  // namespace

void FetchUrlText(const QString& Address, QString& Text) {
    Handle internet(InternetOpenW(QStringLiteral("Internet Explorer 6.0"),
                                  INTERNET_OPEN_TYPE_PRECONFIG, QString(), QString(), 0));
    if (!internet) return;
    // Declared after `internet`, so the request handle is closed first.
    Handle request(InternetOpenUrlW(internet.get(), Address, QString(), 0, 0));
    if (!request) return;

    std::string stream;
    std::array<char, kChunkBytes> buffer;
    for (;;) {
        std::uint32_t read = 0;
        if (!InternetReadFile(request.get(), buffer.data(), kChunkBytes, &read) || read == 0) {
            break;
        }
        const std::size_t room = kMaxBodyBytes - stream.size();
        stream.append(buffer.data(), std::min<std::size_t>(read, room));
        if (read >= room) break;  // limit reached: keep what fits and stop
    }
    Text = AnsiCodePage::ToUnicode(stream);
}
