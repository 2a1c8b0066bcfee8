#include "server/app/file_limit.h"

#include <sys/resource.h>

#include <algorithm>

namespace jokeserver {
namespace {

constexpr uint64_t kReservedFiles = 64;
// Past this many connections memory, not descriptors, is what runs out.
constexpr uint64_t kMostConnections = 100000;

}  // namespace

uint64_t RaiseFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur != limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<uint64_t>(limit.rlim_cur);
}

size_t ConnectionCapFor(uint64_t fileLimit) {
    // Each connection is one descriptor; a small limit still gets a few connections.
    uint64_t cap = fileLimit > 2 * kReservedFiles ? fileLimit - kReservedFiles : fileLimit / 2;
    return static_cast<size_t>(std::clamp<uint64_t>(cap, 1, kMostConnections));
}

}  // namespace jokeserver
