/*
 * Carries out the command line's work on moderator accounts and prints the record of moderation
 * decisions. The JokeStore passed in holds all the state; results go to out and refusals to err.
 * The two commands that set a password look the name up before they prompt, then read, check and
 * hash the password before they write. The database can change during the prompt, so the outcome
 * of the write is checked as well.
 */
#include "server/app/moderator_commands.h"

#include <ctime>

#include "server/admin/moderator_name.h"
#include "server/admin/password_hash.h"
#include "server/app/password_prompt.h"
#include "server/text/joke_text.h"

namespace jokeserver {
namespace {

// Gives the time in the process's local time zone: 0 is 1970-01-01 00:00:00 where that is UTC.
// localtime_r fills our own struct instead of a shared static one.
std::string LocalTime(int64_t unixSeconds) {
    auto seconds = static_cast<std::time_t>(unixSeconds);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// A joke's text on one line for the record: line breaks shown as ⏎.
std::string OneLine(std::string text) {
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            line += "⏎";
        } else {
            line += c;
        }
    }
    return line;
}

// On nullopt the reason is already on err, from ReadNewPassword or from here, so callers return 1
// without a message of their own.
std::optional<std::string> ReadCheckedPassword(std::istream& in, std::ostream& err) {
    std::optional<std::string> password = ReadNewPassword(in, err);
    if (!password) return std::nullopt;
    if (std::string problem = PasswordProblem(*password); !problem.empty()) {
        err << "jokeserver: " << problem << "\n";
        return std::nullopt;
    }
    return password;
}

}  // namespace

int AddModerator(JokeStore& store, const std::string& name, std::istream& in, TimePoint now,
                 std::ostream& out, std::ostream& err) {
    if (std::string problem = ModeratorNameProblem(name); !problem.empty()) {
        err << "jokeserver: " << problem << "\n";
        return 1;
    }
    if (store.FindModerator(name)) {
        err << "jokeserver: a moderator " << name << " exists already\n";
        return 1;
    }
    std::optional<std::string> password = ReadCheckedPassword(in, err);
    if (!password) return 1;
    try {
        store.AddModerator({name, HashPassword(*password), UnixSeconds(now)});
    } catch (const StoreError& error) {
        // The name was free before the prompt, but another process may have taken it since.
        // Duplicate then gets the same message as the early check; other store errors go on to the
        // caller.
        if (error.Kind() != StoreErrorKind::Duplicate) throw;
        err << "jokeserver: a moderator " << name << " exists already\n";
        return 1;
    }
    out << "added moderator " << name << "\n";
    return 0;
}

int ChangeModeratorPassword(JokeStore& store, const std::string& name, std::istream& in,
                            std::ostream& out, std::ostream& err) {
    if (!store.FindModerator(name)) {
        err << "jokeserver: no moderator " << name << "\n";
        return 1;
    }
    std::optional<std::string> password = ReadCheckedPassword(in, err);
    if (!password) return 1;
    // False is taken to mean that the moderator was removed after the lookup above, for instance
    // while the password was being typed.
    if (!store.SetModeratorPassword(name, HashPassword(*password))) {
        err << "jokeserver: no moderator " << name << "\n";
        return 1;
    }
    out << "changed the password of " << name << " and ended their sessions\n";
    return 0;
}

int RemoveModerator(JokeStore& store, const std::string& name, std::ostream& out,
                    std::ostream& err) {
    // No lookup comes first: the return value tells whether there was such a moderator.
    if (!store.RemoveModerator(name)) {
        err << "jokeserver: no moderator " << name << "\n";
        return 1;
    }
    out << "removed moderator " << name << " and ended their sessions\n";
    return 0;
}

int ListModerators(JokeStore& store, std::ostream& out) {
    std::vector<ModeratorRecord> moderators = store.Moderators();
    for (const ModeratorRecord& moderator : moderators) {
        out << moderator.name << "  added " << LocalTime(moderator.createdAt) << "\n";
    }
    out << moderators.size() << (moderators.size() == 1 ? " moderator\n" : " moderators\n");
    return 0;
}

int PrintHistory(JokeStore& store, size_t limit, std::ostream& out) {
    std::vector<DecisionRecord> decisions = store.Decisions(limit);
    if (decisions.empty()) {
        out << "no decisions recorded\n";
        return 0;
    }
    for (const DecisionRecord& decision : decisions) {
        out << LocalTime(decision.decidedAt) << "  " << decision.action << " joke "
            << decision.jokeId << "  by " << decision.moderator;
        if (!decision.client.empty()) out << " from " << decision.client;
        out << "\n    " << OneLine(decision.textBefore) << "\n";
        // The arrow and its spaces fill four columns, so both texts line up; without a text after
        // the decision the line is left out.
        if (!decision.textAfter.empty()) out << "  → " << OneLine(decision.textAfter) << "\n";
    }
    return 0;
}

}  // namespace jokeserver
