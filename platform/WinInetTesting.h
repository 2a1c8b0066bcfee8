// Test seam of the page fetch: a shorter overall limit than the real one, so a
// test of the limit does not wait for it.
#pragma once

#include <chrono>

#include "platform/WinInet.h"

void SetInternetOverallLimitForTesting(std::chrono::milliseconds limit);
// The limit in force.
std::chrono::milliseconds InternetOverallLimitForTesting();

// Sets a shorter overall limit for as long as it lives, then the real one again.
class ScopedOverallLimit {
public:
    explicit ScopedOverallLimit(std::chrono::milliseconds limit) {
        SetInternetOverallLimitForTesting(limit);
    }
    ~ScopedOverallLimit() {
        SetInternetOverallLimitForTesting(std::chrono::seconds(kInternetTransferTimeoutSeconds));
    }
    ScopedOverallLimit(const ScopedOverallLimit&) = delete;
    ScopedOverallLimit& operator=(const ScopedOverallLimit&) = delete;
};
