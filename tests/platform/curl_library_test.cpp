// libcurl loaded at run time: a library that is not there or is not libcurl
// gives nothing, and every caller shares the one load.
#include "RowName.h"
#include "platform/linux/CurlLibrary.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>

namespace {

struct LoadCase {
    const char* name;
    const char* soname;
    bool loads;
};

void PrintTo(const LoadCase& c, std::ostream* os) {
    *os << c.name;
}

class CurlLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(CurlLoad, GivesTheLibraryOrNothing) {
    const LoadCase& c = GetParam();
    const std::unique_ptr<CurlLibrary> curl = LoadCurlLibrary(c.soname);
    ASSERT_EQ(curl != nullptr, c.loads);
    if (!curl) return;
    ASSERT_EQ(curl->global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
    CURL* easy = curl->easy_init();
    EXPECT_NE(easy, nullptr);
    curl->easy_cleanup(easy);
}

INSTANTIATE_TEST_SUITE_P(Cases, CurlLoad,
                         ::testing::Values(LoadCase{"libcurl", "libcurl.so.4", true},
                                           LoadCase{"absent", "libcurl-absent.so.4", false},
                                           // Loads, but has none of libcurl's calls.
                                           LoadCase{"not_libcurl", "libz.so.1", false}),
                         testsupport::RowName());

// The fetch asks while the loading thread may still be at work: it waits for
// that load instead of making another.
TEST(Curl, EveryCallerGetsTheLoadStartedAhead) {
    StartLoadingCurl();
    std::array<const CurlLibrary*, 4> seen{};
    std::array<std::thread, 4> callers;
    for (std::size_t i = 0; i < callers.size(); ++i) {
        callers[i] = std::thread([&seen, i] { seen[i] = Curl(); });
    }
    for (std::thread& caller : callers) caller.join();
    ASSERT_NE(Curl(), nullptr);
    for (const CurlLibrary* curl : seen) EXPECT_EQ(curl, Curl());
}

}  // namespace
