// The moderators and the record of decisions from the command line.
#pragma once

#include <istream>
#include <ostream>
#include <string>

#include "server/clock/clock.h"
#include "server/store/joke_store.h"

namespace jokeserver {

// Each returns the exit code: 0 done, 1 refused (said on err).
int AddModerator(JokeStore& store, const std::string& name, std::istream& in, TimePoint now,
                 std::ostream& out, std::ostream& err);
// A new password ends every session of the moderator.
int ChangeModeratorPassword(JokeStore& store, const std::string& name, std::istream& in,
                            std::ostream& out, std::ostream& err);
int RemoveModerator(JokeStore& store, const std::string& name, std::ostream& out,
                    std::ostream& err);
int ListModerators(JokeStore& store, std::ostream& out);
// The decisions, the newest first.
int PrintHistory(JokeStore& store, size_t limit, std::ostream& out);

}  // namespace jokeserver
