// The jokeserver binary started as a child process on port 0, for the tests
// that run the real program: its port read from the first line it writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"

namespace testsupport {

// Starts `binary` with `args` (which should include "--port 0") in `folder`
// into `process`; returns the port it listens on, 0 when it did not start
// within the deadline (its stderr then says why).
uint16_t StartJokeserver(std::unique_ptr<Process>& process, const std::string& binary,
                         const std::vector<std::string>& args, const std::filesystem::path& folder,
                         ProcessOptions options = {});

}  // namespace testsupport
