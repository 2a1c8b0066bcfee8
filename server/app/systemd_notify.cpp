/*
 * Sends state lines to systemd through sd_notify and ignores the results, so a failed notification
 * changes nothing for the caller.
 */
#include "server/app/systemd_notify.h"

#include <systemd/sd-daemon.h>

#include <cstdint>

namespace jokeserver {

void NotifyReady(const std::string& status) {
    std::string message = "READY=1\nSTATUS=" + status;
    // The 0 keeps NOTIFY_SOCKET in the environment; later notifications need it.
    sd_notify(0, message.c_str());
}

void NotifyStopping() {
    sd_notify(0, "STOPPING=1\nSTATUS=stopping: finishing the requests in flight");
}

std::optional<std::chrono::microseconds> WatchdogFeedInterval() {
    uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0) return std::nullopt;
    // A 30-second limit gives 15 seconds, leaving slack for a late feed.
    return std::chrono::microseconds(usec / 2);
}

void NotifyWatchdog() {
    sd_notify(0, "WATCHDOG=1");
}

}  // namespace jokeserver
