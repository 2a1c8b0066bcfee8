// Waiting for a condition with a deadline, instead of sleeping a fixed time.
#pragma once

#include <chrono>
#include <functional>

namespace testsupport {

// Returns true as soon as the condition holds, false when it still does not at
// the deadline. Between checks it sleeps a little; widget tests use
// QTest::qWaitFor instead, which runs the event loop meanwhile.
bool WaitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace testsupport
