// The one rule for moderators' names, which both adding a moderator and a
// login go by.
#include <gtest/gtest.h>

#include <string>

#include "RowName.h"
#include "server/admin/moderator_name.h"

namespace jokeserver {
namespace {

// Runs ModeratorNameProblem over a table of names, where an empty answer means that the name is
// allowed. Repeated builds the two names on either side of the length limit.
std::string Repeated(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

struct NameCase {
    const char* name;  // of the case
    // A std::string and not a char pointer, so that a row can hold a zero byte.
    std::string text;
    bool allowed;
};

class ModeratorName : public testing::TestWithParam<NameCase> {};

TEST_P(ModeratorName, IsValidUtf8OnOneLineOfAtMost32Characters) {
    EXPECT_EQ(ModeratorNameProblem(GetParam().text).empty(), GetParam().allowed);
}

// 32 times 审 is 96 bytes of UTF-8 and still allowed, so the limit counts characters, not bytes.
// The zero byte row gives its length, 5, or the text would stop at "amy". The literal after \xfe
// is split because the "a" of "amy" would otherwise be read as another hex digit. The last row
// ends after two bytes of a three-byte character.
INSTANTIATE_TEST_SUITE_P(Names, ModeratorName,
                         testing::Values(NameCase{"Chinese", "小明", true},
                                         NameCase{"Latin with a space", "amy w", true},
                                         NameCase{"32 characters", Repeated("审", 32), true},
                                         NameCase{"33 characters", Repeated("审", 33), false},
                                         NameCase{"empty", "", false},
                                         NameCase{"space at the end", "amy ", false},
                                         NameCase{"two lines", "amy\nbob", false},
                                         NameCase{"a control character", "amy\x01", false},
                                         NameCase{"a zero byte", std::string("amy\0x", 5), false},
                                         NameCase{"not UTF-8",
                                                  "\xff\xfe"
                                                  "amy",
                                                  false},
                                         NameCase{"a cut UTF-8 character", "amy\xe5\xae", false}),
                         testsupport::RowName());

}  // namespace
}  // namespace jokeserver
