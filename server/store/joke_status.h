// The names of the moderation states as the databases store them.
#pragma once

#include <string_view>

#include "server/store/joke_store.h"

namespace jokeserver {

std::string_view StatusName(JokeStatus status);
// Unknown names read as pending, so a hand-edited row is never served by mistake.
JokeStatus StatusFromName(std::string_view name);

}  // namespace jokeserver
