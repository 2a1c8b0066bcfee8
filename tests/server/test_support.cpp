/*
 * Builds what the server tests run on: local time points, a folder that lives as long as its
 * object, a ServerApp on loopback and a second GBK encoder. InProcessServer joins them: its folder
 * holds the database unless the caller names one, and the app reads its clock.
 */
#include "test_support.h"

#include <iconv.h>
#include <unistd.h>

#include <ctime>
#include <stdexcept>

namespace jokeserver::test {

TimePoint LocalTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // Lets mktime find out whether daylight saving applies; the zero from local{} would deny it
    // and shift such times by an hour.
    local.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

TempDir::TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "jokeserver-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

InProcessServer::InProcessServer(ServerSettings settings, TimePoint start,
                                 std::filesystem::path database)
    : clock(start), dbPath(database.empty() ? dir.path() / "jokes.db" : std::move(database)) {
    settings.dbPath = dbPath.string();
    settings.address = "127.0.0.1";
    settings.port = 0;
    app = std::make_unique<ServerApp>(settings, clock);
    port = app->Start().port;
}

InProcessServer::~InProcessServer() {
    // Runs before the members are destroyed, so the app stops while its database folder and clock
    // still exist.
    app->Stop();
}

std::string GbkViaIconv(const std::string& utf8) {
    iconv_t converter = iconv_open("GBK", "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("no GBK in iconv");
    std::string in = utf8;
    // Every GBK character of two bytes takes at least two in UTF-8, and the 4 keeps the buffer
    // non-empty for empty text.
    std::string out(utf8.size() * 2 + 4, '\0');
    char* inPointer = in.data();
    size_t inLeft = in.size();
    char* outPointer = out.data();
    size_t outLeft = out.size();
    size_t result = iconv(converter, &inPointer, &inLeft, &outPointer, &outLeft);
    iconv_close(converter);
    if (result == static_cast<size_t>(-1)) throw std::runtime_error("not GBK: " + utf8);
    out.resize(out.size() - outLeft);
    return out;
}

}  // namespace jokeserver::test
