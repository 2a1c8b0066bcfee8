// Which stored duplicate keys change when the rule that makes them changed.
#include <gtest/gtest.h>

#include <cctype>

#include "RowName.h"
#include "server/store/duplicate_keys.h"

namespace jokeserver {
namespace {

// A stand-in for a new rule: upper case.
std::string Upper(std::string_view text) {
    std::string key(text);
    // toupper is defined only for unsigned char values and EOF, so a char that may be negative is
    // cast first.
    for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return key;
}

struct RefreshCase {
    const char* name;
    // Each entry is id, text and stored key; the changes below are id and new key.
    std::vector<KeyedJoke> stored;
    std::vector<std::pair<int64_t, std::string>> changes;
};

void PrintTo(const RefreshCase& c, std::ostream* os) {
    *os << c.name;
}

class ChangedDuplicateKeysTest : public testing::TestWithParam<RefreshCase> {};

TEST_P(ChangedDuplicateKeysTest, ChangesOnlyStaleKeys) {
    std::vector<std::pair<int64_t, std::string>> changes;
    for (const KeyChange& change : ChangedDuplicateKeys(GetParam().stored, Upper)) {
        changes.emplace_back(change.id, change.key);
    }
    EXPECT_EQ(changes, GetParam().changes) << GetParam().name;
}

// A joke whose key is taken gets that key with a line break and its own id added. Where ids 3 and
// 1 both want AB, id 1 takes it though listed second, and 3 gets AB, a line break and 3. In the
// swap row each joke wants the key the other is giving up, so neither key counts as taken.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChangedDuplicateKeysTest,
    testing::Values(
        RefreshCase{"none stored", {}, {}},
        RefreshCase{"all current", {{1, "ab", "AB"}, {2, "cd", "CD"}}, {}},
        RefreshCase{"one stale", {{1, "ab", "AB"}, {2, "cd", "cd"}}, {{2, "CD"}}},
        RefreshCase{"keys swap places", {{1, "a", "B"}, {2, "b", "A"}}, {{1, "A"}, {2, "B"}}},
        RefreshCase{
            "a later joke has the key already", {{1, "ab", "ab"}, {2, "AB", "AB"}}, {{1, "AB\n1"}}},
        RefreshCase{"two stale with one key: the earlier gets it",
                    {{3, "ab", "ab"}, {1, "aB", "aB"}},
                    {{1, "AB"}, {3, "AB\n3"}}},
        RefreshCase{"a copy keeps the key of its own", {{1, "ab", "AB"}, {2, "aB", "AB\n2"}}, {}}),
    testsupport::RowName());

}  // namespace
}  // namespace jokeserver
