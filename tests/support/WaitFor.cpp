/*
 * Polls a condition on the calling thread.
 */
#include "WaitFor.h"

#include <thread>

namespace testsupport {

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last check catches a change during the final sleep, and a zero timeout still checks
    // once.
    return condition();
}

}  // namespace testsupport
