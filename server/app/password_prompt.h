// Reading a new password: from the terminal without echo, or from stdin when
// it is not a terminal (scripts). Never from the command line, where every
// user of the machine could read it in the process list.
#pragma once

#include <istream>
#include <optional>
#include <ostream>
#include <string>

namespace jokeserver {

// Asks twice on a terminal (the two must match), once from a pipe; returns
// nullopt at end of input or when the two differ (said on err).
std::optional<std::string> ReadNewPassword(std::istream& in, std::ostream& err);

}  // namespace jokeserver
