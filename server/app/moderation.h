// Moderation from the command line, on the database the server uses.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "server/clock/clock.h"
#include "server/store/joke_store.h"

namespace jokeserver {

// Prints the pending jokes, oldest first; returns the exit code.
int ListPending(JokeStore& store, std::ostream& out);

// Approves or rejects a pending joke, recorded as the command line's decision;
// returns the exit code (1 when there is no such joke or it is not pending).
int Decide(JokeStore& store, int64_t id, JokeStatus status, TimePoint now, std::ostream& out,
           std::ostream& err);

// Returns what is wrong with a new category, "" when nothing: a slug of 1 to
// 32 lower-case ASCII letters, digits and inner hyphens, a name of 1 to 8
// characters without white space at its ends or line breaks.
std::string CategoryProblem(const std::string& slug, const std::string& name);

// Prints the categories with their ids, slugs and names; returns the exit code.
int ListCategories(JokeStore& store, std::ostream& out);

// Adds a category; returns the exit code (1 for a bad or taken slug or name).
int AddCategory(JokeStore& store, const std::string& slug, const std::string& name,
                std::ostream& out, std::ostream& err);

// Puts a joke (in any state) in exactly the categories of these slugs, none
// for none; returns the exit code (1 for an unknown joke or slug, and then
// nothing changes).
int Categorize(JokeStore& store, int64_t id, const std::vector<std::string>& slugs,
               std::ostream& out, std::ostream& err);

}  // namespace jokeserver
