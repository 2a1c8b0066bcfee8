// Runs the encoding and RenderCode of a version-40 symbol a few times each, in
// functions with plain names, so that callgrind can count their instructions apart
// (see run-callgrind.sh).
#include <cstdio>

#include "qr_bench_hook.h"

extern "C" __attribute__((noinline)) void QrProbeEncode(TimedQRCodeGraphic* picture) {
    picture->Encode();
}

extern "C" __attribute__((noinline)) void QrProbeRender(TimedQRCodeGraphic* picture) {
    picture->RenderCode();
}

int main() {
    constexpr int kRounds = 5;
    TimedQRCodeGraphic picture;
    PrepareVersion40(picture);
    picture.RenderCode();  // the bitmap gets its size outside the count
    for (int i = 0; i < kRounds; ++i) {
        QrProbeEncode(&picture);
        QrProbeRender(&picture);
    }
    std::printf("%d encodings and %d renders of a version-40 symbol\n", kRounds, kRounds);
    return 0;
}
