// The command line: commands, flags and their values.
#include <gtest/gtest.h>

#include "RowName.h"
#include "server/options.h"

namespace jokeserver {
namespace {

struct CommandLineCase {
    const char* name;
    std::vector<std::string> args;
    bool valid;
    Command command;
};

void PrintTo(const CommandLineCase& c, std::ostream* os) {
    *os << c.name;
}

class CommandLineTest : public testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTest, Parses) {
    const CommandLineCase& c = GetParam();
    ParsedCommandLine parsed = ParseCommandLine(c.args);
    ASSERT_EQ(parsed.commandLine.has_value(), c.valid) << c.name << ": " << parsed.error;
    if (c.valid) {
        EXPECT_EQ(parsed.commandLine->command, c.command) << c.name;
    } else {
        EXPECT_FALSE(parsed.error.empty()) << c.name;
    }
}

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
        CommandLineCase{"approve zero", {"approve", "0"}, false, Command::Serve},
        CommandLineCase{"threads zero", {"--threads", "0"}, false, Command::Serve}),
    testsupport::RowName());

TEST(CommandLine, CarriesTheValues) {
    ParsedCommandLine parsed = ParseCommandLine(
        {"approve", "42", "--db", "/tmp/j.db", "--port", "0", "--post-limit", "3", "--post-window",
         "60", "--latest-version", "2.0", "--download-url", "http://d/x.zip"});
    ASSERT_TRUE(parsed.commandLine);
    const CommandLine& line = *parsed.commandLine;
    EXPECT_EQ(line.jokeId, 42);
    EXPECT_EQ(line.settings.dbPath, "/tmp/j.db");
    EXPECT_EQ(line.settings.port, 0);
    EXPECT_EQ(line.settings.postLimit.maxPosts, 3u);
    EXPECT_EQ(line.settings.postLimit.window, std::chrono::seconds(60));
    EXPECT_EQ(line.settings.update.latestVersion, "2.0");
    EXPECT_EQ(line.settings.update.downloadUrl, "http://d/x.zip");
    EXPECT_EQ(line.settings.address, "127.0.0.1");
}

}  // namespace
}  // namespace jokeserver
