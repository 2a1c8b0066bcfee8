// The limits of a submission, and the seed jokes held to them.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "QrEdgeJokes.h"
#include "Repeat.h"
#include "RowName.h"
#include "qr/qrjoke.h"
#include "server/publish/submission_service.h"
#include "server/store/embedded_files.h"
#include "server/store/seed.h"
#include "server/text/gbk.h"
#include "server/text/joke_text.h"

namespace jokeserver {
namespace {

using testsupport::Repeat;

struct CheckCase {
    const char* name;
    std::string joke;
    std::string author;
    SubmitOutcome expected;
};

void PrintTo(const CheckCase& c, std::ostream* os) {
    *os << c.name;
}

class CheckJokeTest : public testing::TestWithParam<CheckCase> {};

TEST_P(CheckJokeTest, Decides) {
    EXPECT_EQ(CheckJoke(GetParam().joke, GetParam().author), GetParam().expected)
        << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckJokeTest,
    testing::Values(
        CheckCase{"plain", "一个笑话", "", SubmitOutcome::Accepted},
        CheckCase{"empty", "", "", SubmitOutcome::Empty},
        CheckCase{"exactly 1065 GBK bytes", Repeat("笑", 532) + "a", "", SubmitOutcome::Accepted},
        CheckCase{"1066 GBK bytes", Repeat("笑", 533), "", SubmitOutcome::TooLong},
        // 531 characters, a line break and two letters: the CR LF the program gets counts.
        CheckCase{"line break counts twice", Repeat("笑", 531) + "\n" + "ab", "",
                  SubmitOutcome::TooLong},
        CheckCase{"ascii at the limit", Repeat("a", 1065), "", SubmitOutcome::Accepted},
        CheckCase{"emoji", "笑\xF0\x9F\x98\x80", "", SubmitOutcome::NotGbk},
        CheckCase{"emoji in the name", "笑", "\xF0\x9F\x98\x80", SubmitOutcome::NotGbk},
        CheckCase{"control character", "a\x01b", "", SubmitOutcome::ControlCharacters},
        CheckCase{"zero byte", std::string("a\0b", 3), "", SubmitOutcome::ControlCharacters},
        CheckCase{"name of 32", "笑", Repeat("名", 32), SubmitOutcome::Accepted},
        CheckCase{"name of 33", "笑", Repeat("名", 33), SubmitOutcome::AuthorTooLong}),
    testsupport::RowName());

// The service encodes the joke with its signature line as the program will and
// refuses it when the code would be larger than version 23: the byte limit
// alone lets runs of digits or capitals through at version 24.
class QrEdgeJokeTest : public testing::TestWithParam<testsupport::QrEdgeJoke> {};

TEST_P(QrEdgeJokeTest, IsRefusedExactlyWhenItsCodeIsPastVersion23) {
    const testsupport::QrEdgeJoke& c = GetParam();
    if (qrcode::QrSignatureLine(BuiltProgramWebHost()) != testsupport::kQrEdgeSignature) {
        GTEST_SKIP() << "the rows are measured with the signature of the default web host";
    }
    ASSERT_EQ(EncodeGbk(c.joke).value_or("").size(), static_cast<size_t>(c.gbkBytes)) << c.name;
    EXPECT_EQ(CheckJoke(c.joke, ""),
              c.version <= 23 ? SubmitOutcome::Accepted : SubmitOutcome::TooLongForQrCode)
        << c.name << " (version " << c.version << ")";
}

INSTANTIATE_TEST_SUITE_P(Cases, QrEdgeJokeTest, testing::ValuesIn(testsupport::QrEdgeJokes()),
                         testsupport::RowName());

TEST(Seed, EmbeddedJokesAreManyDistinctAndServable) {
    auto jokes = ParseSeedJokes(SeedJokesText());
    EXPECT_GE(jokes.size(), 60u);
    std::set<std::string> keys;
    for (const std::string& joke : jokes) {
        EXPECT_EQ(CheckJoke(joke, ""), SubmitOutcome::Accepted) << joke;
        EXPECT_TRUE(keys.insert(DuplicateKey(joke)).second) << "duplicate: " << joke;
        EXPECT_LE(std::count(joke.begin(), joke.end(), '\n'), 7) << "not short: " << joke;
    }
}

}  // namespace
}  // namespace jokeserver
