// A joke database of its own for one test: a temporary folder and the path of
// the SQLite file in it. Nothing is created until something opens the path.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "TempDir.h"

namespace testsupport {

class TempDatabase {
public:
    const std::filesystem::path& Folder() const { return dir_.Path(); }
    const std::filesystem::path& Path() const { return path_; }

    // Creates the database holding exactly these approved jokes, so that a
    // server started on it seeds nothing.
    void CreateWithApproved(const std::vector<std::string>& jokes) const;

private:
    TempDir dir_;
    std::filesystem::path path_ = dir_.Path() / "jokes.db";
};

// Overwrites 8 KiB after the database's first page with random bytes (a fixed
// seed), as a bad disk or a stray write would: the file still opens, and its
// tables are damaged.
void DamageDatabaseFile(const std::filesystem::path& db);

}  // namespace testsupport
