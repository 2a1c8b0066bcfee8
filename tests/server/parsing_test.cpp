// Pure parsing: request targets, query and form encoding, cookies, versions,
// migrations and the command line.
#include <gtest/gtest.h>

#include "server/migrations.h"
#include "server/options.h"
#include "server/request_target.h"
#include "server/url_encoding.h"
#include "server/version_check.h"

namespace jokeserver {
namespace {

// The path and query are compared only for valid targets. In the refused rows they are left empty
// and not read.
struct TargetCase {
    const char* target;
    bool valid;
    const char* path;
    const char* query;
};

class RequestTargetTest : public testing::TestWithParam<TargetCase> {};

TEST_P(RequestTargetTest, Splits) {
    const TargetCase& c = GetParam();
    auto parsed = ParseRequestTarget(c.target);
    // Must be an ASSERT: the lines below dereference the result, which is empty when the target
    // was refused.
    ASSERT_EQ(parsed.has_value(), c.valid) << c.target;
    if (!c.valid) return;
    EXPECT_EQ(parsed->path, c.path) << c.target;
    EXPECT_EQ(parsed->query, c.query) << c.target;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RequestTargetTest,
    testing::Values(
        TargetCase{"/Soft_Joke_Random.asp?p=127.0.0.1:8790&t=120000", true, "/Soft_Joke_Random.asp",
                   "p=127.0.0.1:8790&t=120000"},
        TargetCase{"/", true, "/", ""}, TargetCase{"/?v=jovelune1.0", true, "/", "v=jovelune1.0"},
        TargetCase{"http://localhost:8790/Index.asp?Action=Add&v=x", true, "/Index.asp",
                   "Action=Add&v=x"},
        TargetCase{"HTTP://127.0.0.1:8790/Soft_Joke_New.asp", true, "/Soft_Joke_New.asp", ""},
        TargetCase{"http://localhost:8790", true, "/", ""},
        TargetCase{"http://localhost:8790?v=1", true, "/", "v=1"},
        TargetCase{"https://example.org/a", true, "/a", ""}, TargetCase{"", false, "", ""},
        TargetCase{"*", false, "", ""}, TargetCase{"localhost:8790", false, "", ""},
        TargetCase{"ftp://host/a", false, "", ""}, TargetCase{"http:///a", false, "", ""},
        TargetCase{"/a#frag", false, "", ""}, TargetCase{"/a b", false, "", ""},
        TargetCase{"/a\x01", false, "", ""}));

TEST(RequestTarget, PathsCompareWithoutCase) {
    EXPECT_TRUE(EqualsIgnoringCase("/soft_joke_random.ASP", "/Soft_Joke_Random.asp"));
    // One character short at the end: a common beginning is not enough, the lengths have to agree.
    EXPECT_FALSE(EqualsIgnoringCase("/Soft_Joke_Random.as", "/Soft_Joke_Random.asp"));
}

TEST(UrlEncoding, DecodesEscapesAndPlus) {
    // The second argument decides whether '+' means a space, as it does in forms. The three
    // escaped bytes are the UTF-8 form of one character.
    EXPECT_EQ(PercentDecode("a%20b+c%E4%BD%A0", true), std::optional<std::string>("a b c你"));
    EXPECT_EQ(PercentDecode("a+b", false), std::optional<std::string>("a+b"));
    // An escape that is cut short or not hexadecimal fails the whole decoding instead of passing
    // through as text.
    EXPECT_FALSE(PercentDecode("%4", true));
    EXPECT_FALSE(PercentDecode("%", true));
    EXPECT_FALSE(PercentDecode("%zz", true));
}

TEST(UrlEncoding, FormFieldsFirstWinsAndMalformedFails) {
    // Covers a repeated name, where the first value stays, an empty value, and a name without '=',
    // which still counts as a present field.
    auto fields = ParseFormFields("joke=%E7%AC%91&author=&csrf=ab&joke=second&flag");
    ASSERT_TRUE(fields);
    EXPECT_EQ((*fields)["joke"], "笑");
    EXPECT_EQ((*fields)["author"], "");
    EXPECT_EQ((*fields)["csrf"], "ab");
    EXPECT_TRUE(fields->contains("flag"));
    // The last escape has only one digit, and that one bad value is enough to refuse the whole
    // form.
    EXPECT_FALSE(ParseFormFields("joke=%E7%AC%9"));
}

TEST(UrlEncoding, QueryKeepsMalformedValuesAsSent) {
    // Unlike ParseFormFields, the query parser has no failure result: a value it cannot decode
    // stays exactly as it was sent.
    FormFields query = ParseQueryLenient("p=127.0.0.1:8790&t=12%zz00");
    EXPECT_EQ(query["p"], "127.0.0.1:8790");
    EXPECT_EQ(query["t"], "12%zz00");
}

TEST(UrlEncoding, EncodesForAQueryValue) {
    // '&' and '=' have to be escaped, or the value would end early and start another field in the
    // query it is put into. Letters, digits and dots stay readable.
    EXPECT_EQ(PercentEncode("jovelune1.0.2014&x=<>"), "jovelune1.0.2014%26x%3D%3C%3E");
}

TEST(UrlEncoding, FindsCookieByName) {
    EXPECT_EQ(CookieValue("a=1; jokeserver_csrf=abc; b=2", "jokeserver_csrf"), "abc");
    // The wanted name is only the tail of this cookie's name, so a plain substring search would
    // wrongly find it. A missing cookie gives an empty string.
    EXPECT_EQ(CookieValue("xjokeserver_csrf=abc", "jokeserver_csrf"), "");
    EXPECT_EQ(CookieValue("", "jokeserver_csrf"), "");
}

struct VersionCase {
    const char* v;
    VersionState expected;
};

class VersionTest : public testing::TestWithParam<VersionCase> {};

TEST_P(VersionTest, ComparesWithLatest) {
    // The latest version is fixed here, so the expected states do not change with a release.
    EXPECT_EQ(CheckVersion(GetParam().v, "1.0.20140814"), GetParam().expected) << GetParam().v;
}

// The date-like last part counts only when the parts before it are equal: 0.9.20991231 is outdated
// against 1.0.20140814 because 0 is less than 1 in the first place.
INSTANTIATE_TEST_SUITE_P(
    Cases, VersionTest,
    testing::Values(VersionCase{"jovelune1.0.20140814", VersionState::Current},
                    VersionCase{"jovelune1.0.20150101", VersionState::Current},
                    VersionCase{"jovelune1.1", VersionState::Current},
                    VersionCase{"jovelune1.0.20140813", VersionState::Outdated},
                    VersionCase{"jovelune0.9.20991231", VersionState::Outdated},
                    VersionCase{"jovelune1.0", VersionState::Outdated},
                    VersionCase{"1.0.20140814", VersionState::Unknown},
                    VersionCase{"jovelune", VersionState::Unknown},
                    VersionCase{"jovelune1..0", VersionState::Unknown},
                    VersionCase{"jovelune1.0b", VersionState::Unknown},
                    VersionCase{"", VersionState::Unknown}));

TEST(Migrations, OrdersByVersionAndSkipsApplied) {
    // Listed out of order on purpose, so the result shows the sorting and not the order of the
    // input.
    EmbeddedFile files[] = {{"002_more.sql", "B"}, {"001_create.sql", "A"}, {"010_late.sql", "C"}};
    auto ordered = OrderMigrations(files);
    ASSERT_EQ(ordered.size(), 3u);
    EXPECT_EQ(ordered[0].version, 1);
    // The leading zero does not matter: "010" is read as the decimal number 10.
    EXPECT_EQ(ordered[2].version, 10);
    // 2 is the version already applied. Only versions above it remain, so 1 and 2 are dropped and
    // 10 is left to run.
    auto pending = PendingMigrations(ordered, 2);
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].sql, "C");
}

TEST(Migrations, RefusesNamesWithoutVersionOrTwice) {
    EmbeddedFile unnumbered[] = {{"create.sql", ""}};
    EXPECT_THROW(OrderMigrations(unnumbered), std::invalid_argument);
    // The names differ, but 001 and 1 are the same version, and the order of the two would be
    // undefined.
    EmbeddedFile twice[] = {{"001_a.sql", ""}, {"1_b.sql", ""}};
    EXPECT_THROW(OrderMigrations(twice), std::invalid_argument);
}

TEST(Migrations, EmbeddedSchemaStartsAtOne) {
    // Uses the program's real embedded files, so a misnamed or doubly numbered migration fails
    // here as well.
    auto ordered = OrderMigrations(SchemaFiles());
    ASSERT_FALSE(ordered.empty());
    EXPECT_EQ(ordered[0].version, 1);
}

struct CommandLineCase {
    const char* name;
    std::vector<std::string> args;
    bool valid;
    // Compared only when the arguments are valid; the refused rows do not read it.
    Command command;
};

class CommandLineTest : public testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTest, Parses) {
    const CommandLineCase& c = GetParam();
    ParsedCommandLine parsed = ParseCommandLine(c.args);
    // The parser's message is printed along, so a command line refused by mistake explains itself
    // in the failure.
    ASSERT_EQ(parsed.commandLine.has_value(), c.valid) << c.name << ": " << parsed.error;
    if (c.valid) {
        EXPECT_EQ(parsed.commandLine->command, c.command) << c.name;
    } else {
        EXPECT_FALSE(parsed.error.empty()) << c.name;
    }
}

// The arguments come without the program's name, and an empty list means serve. Flags may stand
// before or after the command, with their value as the next argument or after '='. The limits are
// tested just outside the range: 65536 is one above the largest port, and ids and thread counts
// start at 1.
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
    [](const auto& info) {
        std::string name = info.param.name;
        // GoogleTest allows only letters, digits and underscores in these names, so "port too big"
        // becomes "port_too_big". The cast is needed because isalnum is undefined for negative
        // char values.
        for (char& c : name) c = isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

TEST(CommandLine, CarriesTheValues) {
    ParsedCommandLine parsed = ParseCommandLine(
        {"approve", "42", "--db", "/tmp/j.db", "--port", "0", "--post-limit", "3", "--post-window",
         "60", "--latest-version", "2.0", "--download-url", "http://d/x.zip"});
    ASSERT_TRUE(parsed.commandLine);
    // A reference into parsed, which has to stay alive for the checks below.
    const CommandLine& line = *parsed.commandLine;
    EXPECT_EQ(line.jokeId, 42);
    EXPECT_EQ(line.settings.dbPath, "/tmp/j.db");
    EXPECT_EQ(line.settings.port, 0);
    EXPECT_EQ(line.settings.postLimit.maxPosts, 3u);
    EXPECT_EQ(line.settings.postLimit.window, std::chrono::seconds(60));
    EXPECT_EQ(line.settings.update.latestVersion, "2.0");
    EXPECT_EQ(line.settings.update.downloadUrl, "http://d/x.zip");
    // No --address was given, so this is the default: the loopback address only.
    EXPECT_EQ(line.settings.address, "127.0.0.1");
}

}  // namespace
}  // namespace jokeserver
