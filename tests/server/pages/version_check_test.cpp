// The update page's version check: the caller's v against the newest version.
#include <gtest/gtest.h>

#include "server/pages/version_check.h"

namespace jokeserver {
namespace {

struct VersionCase {
    const char* v;
    VersionState expected;
};

// Without this GoogleTest would print the struct's raw bytes. PrintToString shows v quoted, so the
// empty case stays visible.
void PrintTo(const VersionCase& c, std::ostream* os) {
    *os << testing::PrintToString(c.v);
}

class VersionTest : public testing::TestWithParam<VersionCase> {};

TEST_P(VersionTest, ComparesWithLatest) {
    // Versions compare number by number, not as text: 1.1 is current because 1 beats 0 in the
    // second place, while 1.0 is outdated because it lacks the third part.
    EXPECT_EQ(CheckVersion(GetParam().v, "1.0.20140814"), GetParam().expected) << GetParam().v;
}

// Newer than the latest still counts as Current. Unknown is for a v without the prefix, without a
// number, with an empty part or with a letter in it.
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

}  // namespace
}  // namespace jokeserver
