// The one form of an X display name, by which one screen gets one instance.
#include "QStringPrinter.h"
#include "RowName.h"
#include "platform/linux/DisplayName.h"

#include <gtest/gtest.h>

namespace {

// Feeds spellings of X display names to CanonicalDisplayName and compares the results with the
// single form expected. A missing screen number becomes ".0", the host "unix" is dropped and
// leading zeros go, so ":051.00" ends up as ":51.0".
struct DisplayCase {
    const char* name;
    const char* display;
    const char* canonical;
};

void PrintTo(const DisplayCase& c, std::ostream* os) {
    *os << c.name;
}

class CanonicalDisplayNameTest : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(CanonicalDisplayNameTest, NamesTheScreenOneWay) {
    EXPECT_EQ(CanonicalDisplayName(QString::fromUtf8(GetParam().display)),
              QString::fromUtf8(GetParam().canonical));
}

// Some rows must meet in one name, such as ":51" and "unix:51"; others must stay apart, such as
// ":51.0" and ":51.1". A text without a display number, the empty one included, comes back
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, CanonicalDisplayNameTest,
    ::testing::Values(DisplayCase{"display only", ":51", ":51.0"},
                      DisplayCase{"screen given", ":51.0", ":51.0"},
                      DisplayCase{"another screen", ":51.1", ":51.1"},
                      DisplayCase{"local host named", "unix:51", ":51.0"},
                      DisplayCase{"leading zeros", ":051.00", ":51.0"},
                      // ssh's forwarded displays are other servers than the local ":10".
                      DisplayCase{"forwarded over tcp", "localhost:10", "localhost:10.0"},
                      DisplayCase{"remote host and screen", "example.org:2.1", "example.org:2.1"},
                      DisplayCase{"no display number", "localhost", "localhost"},
                      DisplayCase{"empty", "", ""}),
    testsupport::RowName());

}  // namespace
