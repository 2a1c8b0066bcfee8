// What a moderator's name may be: the rule for adding one, and for a login,
// where a name no moderator can have is a failed login before any store is
// asked (a database may refuse bytes that are not UTF-8, or end a name at a
// zero byte and find another moderator's).
#pragma once

#include <string>
#include <string_view>

namespace jokeserver {

// Returns what is wrong with a moderator's name, "" when nothing: valid UTF-8,
// 1 to 32 characters on one line, no white space at its ends, no control
// characters.
std::string ModeratorNameProblem(std::string_view name);

}  // namespace jokeserver
