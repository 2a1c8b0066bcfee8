#include "service/GetUrlCodes.h"

#include "platform/AnsiCodePage.h"
#include "platform/InputHold.h"
#include "platform/WinInet.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace {

struct HandleCloser {
    void operator()(InternetHandle* h) const { InternetCloseHandle(h); }
};
using Handle = std::unique_ptr<InternetHandle, HandleCloser>;

constexpr std::uint32_t kChunkBytes = 65536;
constexpr std::size_t kBlockBytes = 1024 * 1024;

// Drops the last byte of `stream` (its blocks read as one run of bytes) when it
// begins a character whose trail byte was cut off: the text then ends with the
// last whole character instead of a replacement character.
void EndOnACharacter(std::vector<std::string>& stream) {
    bool trailDue = false;
    for (const std::string& block : stream) {
        for (const char byte : block) trailDue = !trailDue && ansicodepage::IsLeadByte(byte);
    }
    if (trailDue) stream.back().pop_back();
}

}  // namespace

void FetchUrlText(const QString& Address, QString& Text) {
    // From the first wait to the last: a click waits until the handler that
    // fetches is done, unless it ends the program.
    TInputHold hold;
    // The agent name this program has always sent: the joke service's logs and
    // the original deployment expect it from the desktop program.
    Handle internet(InternetOpenW(QStringLiteral("Internet Explorer 6.0"),
                                  INTERNET_OPEN_TYPE_PRECONFIG, QString(), QString(), 0));
    if (!internet) return;
    // Every joke fresh from the service, and none kept on the user's disk in
    // the system's internet cache (which would otherwise gain an entry for
    // every address, and the addresses change every second).
    constexpr std::uint32_t kFresh =
        INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE;
    // Declared after `internet`, so the request handle is closed first.
    Handle request(InternetOpenUrlW(internet.get(), Address, QString(), kFresh, 0));
    if (!request) return;

    // The body is collected in blocks of 1 MiB, so that collecting it never
    // copies what already arrived and small allocations of the transfer do not
    // fragment it; the blocks are decoded together at the end.
    std::vector<std::string> stream;
    std::size_t received = 0;
    std::array<char, kChunkBytes> buffer;
    for (;;) {
        std::uint32_t read = 0;
        if (!InternetReadFile(request.get(), buffer.data(), kChunkBytes, &read) || read == 0) {
            break;
        }
        const std::size_t room = kMaxBodyBytes - received;
        const std::size_t keep = std::min<std::size_t>(read, room);
        if (stream.empty() || stream.back().size() + keep > kBlockBytes) {
            stream.emplace_back();
            stream.back().reserve(kBlockBytes);
        }
        stream.back().append(buffer.data(), keep);
        received += keep;
        if (read >= room) {  // limit reached: keep what fits and stop
            EndOnACharacter(stream);
            break;
        }
    }
    Text = ansicodepage::ToUnicode(stream);
}

void AbortUrlFetches() {
    InternetAbortRequests();
}
