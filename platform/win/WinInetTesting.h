// Test seam of the Windows page fetch: a shorter overall limit than the real
// one, so a test of the limit does not wait half a minute.
#pragma once

#include <chrono>

void SetInternetOverallLimitForTesting(std::chrono::milliseconds limit);
