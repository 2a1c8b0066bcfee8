// The names of the moderation states as the databases store them, and the
// states each moderation action moves a joke between.
#pragma once

#include <string_view>

#include "server/store/joke_store.h"

namespace jokeserver {

std::string_view StatusName(JokeStatus status);
// Unknown names read as pending, so a hand-edited row is never served by mistake.
JokeStatus StatusFromName(std::string_view name);

// The state a joke must be in for the action, and the state it leaves it in.
struct StatusMove {
    JokeStatus from;
    JokeStatus to;
};
StatusMove MoveOf(ModerationAction action);

}  // namespace jokeserver
