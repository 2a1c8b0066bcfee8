// The process's open-file limit and the connection cap that fits under it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace jokeserver {

// Raises the soft RLIMIT_NOFILE to the hard limit; returns the soft limit in force afterwards.
uint64_t RaiseFileLimit();

// Returns how many client connections fit under a file limit, keeping room for
// the database, the listening socket, logs and accepting one over the cap to refuse it.
size_t ConnectionCapFor(uint64_t fileLimit);

}  // namespace jokeserver
