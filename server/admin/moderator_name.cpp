/*
 * Checks a moderator's name against all its rules in one condition and gives one message for any
 * breach.
 */
#include "server/admin/moderator_name.h"

#include "server/text/joke_text.h"

namespace jokeserver {
namespace {

constexpr size_t kMaxNameCharacters = 32;

}  // namespace

std::string ModeratorNameProblem(std::string_view name) {
    // A name that normalising would change is refused, not repaired. Validity is tested first, so
    // the later checks see only UTF-8.
    if (name.empty() || !IsValidUtf8(name) || NormalizeJokeText(name) != name ||
        name.find('\n') != name.npos || HasControlCharacter(name) ||
        CountCharacters(name) > kMaxNameCharacters || name.front() == ' ' || name.back() == ' ') {
        return "a moderator's name is 1 to 32 characters on one line, not \"" + std::string(name) +
               "\"";
    }
    return "";
}

}  // namespace jokeserver
