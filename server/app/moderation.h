// Moderation from the command line, on the database the server uses.
#pragma once

#include <cstdint>
#include <ostream>

#include "server/clock/clock.h"
#include "server/store/joke_store.h"

namespace jokeserver {

// Prints the pending jokes, oldest first; returns the exit code.
int ListPending(JokeStore& store, std::ostream& out);

// Approves or rejects a joke; returns the exit code (1 when there is no such joke).
int Decide(JokeStore& store, int64_t id, JokeStatus status, TimePoint now, std::ostream& out,
           std::ostream& err);

}  // namespace jokeserver
