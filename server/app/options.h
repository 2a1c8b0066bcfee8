// The command line: serve (the default) or a moderation command, and the flags.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/app/server_settings.h"

namespace jokeserver {

enum class Command {
    Serve,
    Pending,
    Approve,
    Reject,
    Categories,
    CategoryAdd,
    Categorize,
    Copy,
    Backup,
    ModeratorAdd,
    ModeratorPasswd,
    ModeratorRemove,
    ModeratorList,
    History,
    Help
};

struct CommandLine {
    Command command = Command::Serve;
    int64_t jokeId = 0;                      // for approve, reject and categorize
    std::string categorySlug;                // category add
    std::string categoryName;                // category add
    std::vector<std::string> categorySlugs;  // categorize
    std::string moderatorName;               // moderator add, passwd and remove
    std::string copyFrom;                    // copy: --from
    std::string copyTo;                      // copy and backup: --to
    bool replace = false;                    // copy and backup: write over what the target holds
    ServerSettings settings;
    bool connectionCapGiven = false;  // else derived from the open-file limit
    bool dbGiven = false;             // copy takes --from and --to instead
};

struct ParsedCommandLine {
    std::optional<CommandLine> commandLine;
    std::string error;  // set when commandLine is empty
};

// Returns the parsed arguments (without the program name) or what is wrong with them.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args);

std::string UsageText();

}  // namespace jokeserver
