// Telling systemd how the service is doing (Type=notify): ready, stopping, and
// the watchdog's sign of life. Without NOTIFY_SOCKET every call does nothing.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace jokeserver {

// READY=1 with a status line for `systemctl status`.
void NotifyReady(const std::string& status);
// STOPPING=1: the drain has begun.
void NotifyStopping();
// How often to feed the watchdog (half of WatchdogSec=); nullopt when it is off.
std::optional<std::chrono::microseconds> WatchdogFeedInterval();
// WATCHDOG=1.
void NotifyWatchdog();

}  // namespace jokeserver
