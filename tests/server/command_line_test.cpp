// The command line: commands, flags and their values.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>

#include "RowName.h"
#include "server/app/file_limit.h"
#include "server/app/options.h"

namespace jokeserver {
namespace {

// Checks how ParseCommandLine turns an argument list into either a CommandLine or an error text. A
// table of cases covers which lines are accepted and which command they select; the separate tests
// after it look at the values carried in the result. Two more tests take the flags and commands
// out of UsageText with regular expressions and hold them against the README and the parser, so
// the three can't drift apart unnoticed. The last one checks how the connection cap is derived
// from the limit on open files.
struct CommandLineCase {
    const char* name;
    std::vector<std::string> args;
    bool valid;
    // Compared only when valid is true. The rows for refused lines carry Serve merely to fill the
    // field.
    Command command;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CommandLineCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const CommandLineCase& c, std::ostream* os) {
    *os << c.name;
}

class CommandLineTest : public testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTest, Parses) {
    const CommandLineCase& c = GetParam();
    ParsedCommandLine parsed = ParseCommandLine(c.args);
    // This must be an ASSERT: the branch below dereferences commandLine, which is empty if a line
    // expected to be valid was refused.
    ASSERT_EQ(parsed.commandLine.has_value(), c.valid) << c.name << ": " << parsed.error;
    if (c.valid) {
        EXPECT_EQ(parsed.commandLine->command, c.command) << c.name;
    } else {
        // A refused line has to say why, so an empty result without an error text fails too.
        EXPECT_FALSE(parsed.error.empty()) << c.name;
    }
}

// The rows pair accepted lines with near misses. Port 0 is taken and 65536, one above the largest
// port, is refused; "80a" shows that the whole value must be a number. Without a command word the
// line means Serve, and flags may stand before the command. A PostgreSQL database needs a secret
// file for serving but not for pending. Copy requires both --from and --to and refuses --db, while
// backup takes --db and --to and refuses --from. A new flag or command needs a row on each side.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineTest,
    testing::Values(
        CommandLineCase{"defaults", {}, true, Command::Serve},
        CommandLineCase{"serve flags",
                        {"--db", "x.db", "--port", "0", "--address", "::1"},
                        true,
                        Command::Serve},
        CommandLineCase{
            "equals form", {"serve", "--port=8080", "--threads=2"}, true, Command::Serve},
        CommandLineCase{"pending", {"pending", "--db", "x.db"}, true, Command::Pending},
        CommandLineCase{"approve", {"approve", "12", "--db", "x.db"}, true, Command::Approve},
        CommandLineCase{
            "reject flag first", {"--db", "x.db", "reject", "3"}, true, Command::Reject},
        CommandLineCase{"help", {"--help"}, true, Command::Help},
        CommandLineCase{"port too big", {"--port", "65536"}, false, Command::Serve},
        CommandLineCase{"port not a number", {"--port", "80a"}, false, Command::Serve},
        CommandLineCase{"missing value", {"--db"}, false, Command::Serve},
        CommandLineCase{"unknown flag", {"--verbose", "1"}, false, Command::Serve},
        CommandLineCase{"unknown command", {"delete", "1"}, false, Command::Serve},
        CommandLineCase{"approve without id", {"approve"}, false, Command::Serve},
        CommandLineCase{"approve bad id", {"approve", "x"}, false, Command::Serve},
        CommandLineCase{"categories", {"categories", "--db", "x.db"}, true, Command::Categories},
        CommandLineCase{"categories with an argument", {"categories", "x"}, false, Command::Serve},
        CommandLineCase{
            "category add", {"category", "add", "school", "校园"}, true, Command::CategoryAdd},
        CommandLineCase{
            "category add without a name", {"category", "add", "school"}, false, Command::Serve},
        CommandLineCase{
            "category without add", {"category", "school", "校园", "x"}, false, Command::Serve},
        CommandLineCase{
            "categorize", {"categorize", "7", "school", "cold"}, true, Command::Categorize},
        CommandLineCase{"categorize into none", {"categorize", "7"}, true, Command::Categorize},
        CommandLineCase{"categorize without id", {"categorize"}, false, Command::Serve},
        CommandLineCase{"categorize bad id", {"categorize", "school"}, false, Command::Serve},
        CommandLineCase{"approve zero", {"approve", "0"}, false, Command::Serve},
        CommandLineCase{"threads zero", {"--threads", "0"}, false, Command::Serve},
        CommandLineCase{"trusted proxies",
                        {"--trusted-proxy", "10.0.0.1", "--trusted-proxy=fd00::/8"},
                        true,
                        Command::Serve},
        CommandLineCase{"trusted proxy by name", {"--trusted-proxy", "lb"}, false, Command::Serve},
        CommandLineCase{"empty secret file", {"--secret-file="}, false, Command::Serve},
        CommandLineCase{"database server without secret file",
                        {"--db", "postgresql://jokes@/jokes"},
                        false,
                        Command::Serve},
        CommandLineCase{"database server with secret file",
                        {"--db", "host=/run/postgresql dbname=jokes", "--secret-file", "/k"},
                        true,
                        Command::Serve},
        CommandLineCase{"moderation needs no secret file",
                        {"pending", "--db", "postgres://jokes@/jokes"},
                        true,
                        Command::Pending},
        CommandLineCase{
            "per-address cap zero", {"--max-connections-per-address", "0"}, false, Command::Serve},
        CommandLineCase{"drain timeout negative", {"--drain-timeout", "-1"}, false, Command::Serve},
        CommandLineCase{"copy",
                        {"copy", "--from", "a.db", "--to", "postgresql://j@/jokes"},
                        true,
                        Command::Copy},
        CommandLineCase{"copy replacing",
                        {"copy", "--replace", "--from=host=/run/postgresql dbname=j", "--to=b.db"},
                        true,
                        Command::Copy},
        CommandLineCase{"copy without target", {"copy", "--from", "a.db"}, false, Command::Serve},
        CommandLineCase{"copy without source", {"copy", "--to", "b.db"}, false, Command::Serve},
        CommandLineCase{
            "copy with empty source", {"copy", "--from=", "--to", "b.db"}, false, Command::Serve},
        CommandLineCase{"copy with --db",
                        {"copy", "--db", "a.db", "--from", "a.db", "--to", "b.db"},
                        false,
                        Command::Serve},
        CommandLineCase{"copy with an argument",
                        {"copy", "all", "--from", "a.db", "--to", "b.db"},
                        false,
                        Command::Serve},
        CommandLineCase{
            "backup", {"backup", "--db", "a.db", "--to", "b.db"}, true, Command::Backup},
        CommandLineCase{
            "backup of the default database", {"backup", "--to", "b.db"}, true, Command::Backup},
        CommandLineCase{"backup without target", {"backup", "--db", "a.db"}, false, Command::Serve},
        CommandLineCase{"backup with --from",
                        {"backup", "--from", "a.db", "--to", "b.db"},
                        false,
                        Command::Serve},
        CommandLineCase{"target while serving", {"--to", "b.db"}, false, Command::Serve},
        CommandLineCase{
            "replace while moderating", {"pending", "--replace"}, false, Command::Serve}),
    testsupport::RowName());

// Flags that concern serving are accepted beside approve, so one line can carry a value for many
// settings at once.
TEST(CommandLine, CarriesTheValues) {
    ParsedCommandLine parsed = ParseCommandLine({"approve",
                                                 "42",
                                                 "--db",
                                                 "/tmp/j.db",
                                                 "--port",
                                                 "0",
                                                 "--post-limit",
                                                 "3",
                                                 "--post-window",
                                                 "60",
                                                 "--latest-version",
                                                 "2.0",
                                                 "--download-url",
                                                 "http://d/x.zip",
                                                 "--secret-file",
                                                 "/etc/j.key",
                                                 "--trusted-proxy",
                                                 "10.0.0.1",
                                                 "--trusted-proxy",
                                                 "10.0.0.2",
                                                 "--program-web-host",
                                                 "www.jokes.example.com"});
    // The reference below points into this optional, so parsed has to outlive line.
    ASSERT_TRUE(parsed.commandLine);
    const CommandLine& line = *parsed.commandLine;
    EXPECT_EQ(line.jokeId, 42);
    EXPECT_EQ(line.settings.dbPath, "/tmp/j.db");
    // Zero must arrive as the given value and not be taken for a missing one.
    EXPECT_EQ(line.settings.port, 0);
    EXPECT_EQ(line.settings.postLimit.maxPosts, 3u);
    // The flag takes a plain number, which is read as seconds.
    EXPECT_EQ(line.settings.postLimit.window, std::chrono::seconds(60));
    EXPECT_EQ(line.settings.update.latestVersion, "2.0");
    EXPECT_EQ(line.settings.update.downloadUrl, "http://d/x.zip");
    // No --address was given, so this is the default: the server listens on loopback unless told
    // otherwise.
    EXPECT_EQ(line.settings.address, "127.0.0.1");
    EXPECT_EQ(line.settings.secretFile, "/etc/j.key");
    // A repeated flag adds to the list, in the order given, instead of replacing the earlier
    // value.
    EXPECT_EQ(line.settings.trustedProxies, (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
    EXPECT_EQ(line.settings.programWebHost, "www.jokes.example.com");
    // The line has no --max-connections. Its counterpart in CarriesTheConnectionSettings expects
    // true, so the caller can tell a chosen cap from a default one.
    EXPECT_FALSE(line.connectionCapGiven);
}

TEST(CommandLine, CarriesTheCopyAndBackupValues) {
    // --replace stands last with nothing after it, so the parser must not demand a value for it.
    ParsedCommandLine copy =
        ParseCommandLine({"copy", "--from", "a.db", "--to", "postgresql://j@/jokes", "--replace"});
    ASSERT_TRUE(copy.commandLine) << copy.error;
    EXPECT_EQ(copy.commandLine->copyFrom, "a.db");
    EXPECT_EQ(copy.commandLine->copyTo, "postgresql://j@/jokes");
    EXPECT_TRUE(copy.commandLine->replace);

    ParsedCommandLine backup = ParseCommandLine({"backup", "--db", "a.db", "--to", "b.db"});
    ASSERT_TRUE(backup.commandLine) << backup.error;
    EXPECT_EQ(backup.commandLine->settings.dbPath, "a.db");
    // Backup has no target field of its own: its --to lands in copyTo, the same field copy uses,
    // while its source stays in settings.dbPath.
    EXPECT_EQ(backup.commandLine->copyTo, "b.db");
    EXPECT_FALSE(backup.commandLine->replace);
}

TEST(CommandLine, CarriesTheConnectionSettings) {
    ParsedCommandLine parsed = ParseCommandLine(
        {"--max-connections", "500", "--max-connections-per-address", "8", "--drain-timeout", "3"});
    ASSERT_TRUE(parsed.commandLine) << parsed.error;
    const ServerSettings& settings = parsed.commandLine->settings;
    // The value 500 alone would not show whether it was asked for, hence the separate flag.
    EXPECT_TRUE(parsed.commandLine->connectionCapGiven);
    EXPECT_EQ(settings.limits.maxConnections, 500u);
    EXPECT_EQ(settings.limits.maxConnectionsPerAddress, 8u);
    EXPECT_EQ(settings.drainTimeout, std::chrono::seconds(3));
}

TEST(CommandLine, TheReadmeNamesEveryCommandAndFlagOfTheUsageText) {
    std::ifstream file(SERVER_README);
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    std::string readme((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // A file that can't be opened also reads as an empty string, so this catches a wrong path
    // before the searches below report every word as missing.
    ASSERT_FALSE(readme.empty()) << SERVER_README;
    // The regex iterators refer to this string and to the regex below, so both are named variables
    // that outlive the loop and not temporaries.
    std::string usage = UsageText();
    // Matches either a flag such as --db or the program name with the command after it, such as
    // "jokeserver copy". The second form keeps a command word found elsewhere in the README from
    // counting.
    std::regex word("--[a-z-]+|jokeserver [a-z]+");
    for (auto it = std::sregex_iterator(usage.begin(), usage.end(), word);
         it != std::sregex_iterator(); ++it) {
        EXPECT_NE(readme.find(it->str()), std::string::npos)
            << it->str() << " is not in the README";
    }
}

// The usage text and the parser read one table: every flag the text names is one the
// parser takes (given a value of the wrong kind it says what it needs, never "unknown").
TEST(CommandLine, ParsesEveryFlagTheUsageTextNames) {
    std::string usage = UsageText();
    // Takes a flag only where it starts a line after exactly two spaces, so flags mentioned within
    // a description are passed over. The multiline option lets ^ match at each line, and group 1
    // leaves the indentation out.
    std::regex flag("^  (--[a-z-]+)", std::regex::multiline);
    int flags = 0;
    for (auto it = std::sregex_iterator(usage.begin(), usage.end(), flag);
         it != std::sregex_iterator(); ++it, ++flags) {
        ParsedCommandLine parsed = ParseCommandLine({(*it)[1].str(), "?"});
        // Other errors are accepted here, since "?" is no proper value for many flags. Only the
        // words "unknown flag" show that the parser lacks an entry.
        EXPECT_EQ(parsed.error.find("unknown flag"), std::string::npos)
            << (*it)[1].str() << ": " << parsed.error;
    }
    // If the layout of the usage text changed and the regex matched nothing, the loop would pass
    // without checking anything. Keep this floor in step when flags are removed.
    EXPECT_GE(flags, 19);
}

TEST(FileLimit, ConnectionCapLeavesRoomForTheServersOwnFiles) {
    struct Case {
        uint64_t fileLimit;
        // Large limits keep 64 files back: 1024 gives 960 and 65536 gives 65472. A limit of 100
        // gives half, 50, and a limit of 1 still gives 1, since a cap of zero would admit nobody.
        // The largest 64-bit value is held to 100000.
        size_t cap;
    } cases[] = {{1024, 960}, {65536, 65472}, {100, 50}, {1, 1}, {UINT64_MAX, 100000}};
    for (const Case& c : cases) EXPECT_EQ(ConnectionCapFor(c.fileLimit), c.cap) << c.fileLimit;
}

}  // namespace
}  // namespace jokeserver
