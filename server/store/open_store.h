// Opens the store --db names: a PostgreSQL connection string or an SQLite file.
#pragma once

#include <memory>
#include <string>

#include "server/store/joke_store.h"

namespace jokeserver {

// Opens the database (creating and migrating it, or not: see OpenMode); throws StoreError.
std::unique_ptr<JokeStore> OpenStore(const std::string& database,
                                     OpenMode mode = OpenMode::CreateOrMigrate);

// Whether the store is a database server rather than a file on this machine.
bool IsDatabaseServer(const std::string& database);

// Names the database for messages: the file, or the PostgreSQL database
// without the password.
std::string DescribeDatabase(const std::string& database);

}  // namespace jokeserver
