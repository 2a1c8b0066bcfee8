// Names for the rows of a TEST_P table.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace testsupport {

// Returns the text with every character a test name may not hold (anything
// but ASCII letters and digits) turned into '_'.
inline std::string CleanTestName(std::string_view text) {
    std::string name(text);
    for (char& c : name) {
        bool letterOrDigit =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letterOrDigit) c = '_';
    }
    return name;
}

// Names each row by its `name` field: INSTANTIATE_TEST_SUITE_P(..., RowName()).
struct RowName {
    template <typename Row>
    std::string operator()(const testing::TestParamInfo<Row>& info) const {
        return CleanTestName(info.param.name);
    }
};

}  // namespace testsupport
