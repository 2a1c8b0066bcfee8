// Runs the encoding and RenderCode of a version-40 symbol a few times each, in
// functions with plain names, so that callgrind can count their instructions apart
// (see run-callgrind.sh).
#include <cstdio>

#include "qr_bench_hook.h"

using qrcode::TQRCodeGraphic;
using qrcode::TQRCodeGraphicBenchHook;

extern "C" __attribute__((noinline)) void qr_probe_encode(TQRCodeGraphic* Picture) {
    TQRCodeGraphicBenchHook::Encode(*Picture);
}

extern "C" __attribute__((noinline)) void qr_probe_render(TQRCodeGraphic* Picture) {
    TQRCodeGraphicBenchHook::Render(*Picture);
}

int main() {
    constexpr int kRounds = 5;
    TQRCodeGraphic picture;
    PrepareVersion40(picture);
    TQRCodeGraphicBenchHook::Render(picture);  // the bitmap gets its size outside the count
    for (int i = 0; i < kRounds; ++i) {
        qr_probe_encode(&picture);
        qr_probe_render(&picture);
    }
    std::printf("%d encodings and %d renders of a version-40 symbol\n", kRounds, kRounds);
    return 0;
}
