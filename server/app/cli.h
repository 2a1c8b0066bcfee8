// The jokeserver program: the server or a moderation command.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace jokeserver {

// Runs the command given by the arguments (without the program name) and
// returns the exit code: 0 done, 1 failed (e.g. port taken), 2 bad usage.
int RunCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace jokeserver
