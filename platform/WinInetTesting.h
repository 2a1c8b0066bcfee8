// Test seam of the page fetch: a shorter overall limit than the real one, so a
// test of the limit does not wait for it.
#pragma once

#include <chrono>

void SetInternetOverallLimitForTesting(std::chrono::milliseconds limit);
// The limit in force.
std::chrono::milliseconds InternetOverallLimitForTesting();
