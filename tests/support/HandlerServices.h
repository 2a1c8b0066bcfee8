// The services the HTTP handlers stand on, over an SQLite store of their own
// (a file, or in memory), for the tests, benchmark and fuzz target of the router.
#pragma once

#include <string>

#include "server/clock/clock.h"
#include "server/handlers/router.h"
#include "server/publish/form_tokens.h"
#include "server/publish/memory_post_limit.h"
#include "server/store/sqlite_store.h"

namespace testsupport {

struct HandlerServices {
    template <typename Database>  // a file's path, or jokeserver::SqliteStore::InMemory
    HandlerServices(const jokeserver::Clock& clock, const Database& database,
                    std::string formKey = std::string(32, 'k'),
                    jokeserver::PostLimitSettings postLimitSettings = {})
        : store(database),
          tokens(clock, std::move(formKey)),
          postLimit(postLimitSettings),
          jokes(store, clock, 1),
          submissions(store, clock, tokens, postLimit) {}

    jokeserver::SqliteStore store;
    jokeserver::FormTokens tokens;
    jokeserver::MemoryPostLimit postLimit;
    jokeserver::JokeService jokes;
    jokeserver::SubmissionService submissions;
    jokeserver::Readiness readiness;
};

}  // namespace testsupport
