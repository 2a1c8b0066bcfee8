#include "server/store/sqlite_read_only.h"

#include <filesystem>
#include <fstream>

#include "server/store/sqlite_file_name.h"

namespace jokeserver {
namespace {

// Whether the file's header says WAL mode (bytes 18 and 19 are 2); a file too
// short for a header is not.
bool InWalMode(const std::string& path) {
    char header[20] = {};
    std::ifstream file(path, std::ios::binary);
    return file.read(header, sizeof header) && header[18] == 2 && header[19] == 2;
}

bool Exists(const std::string& path) {
    std::error_code error;
    // When the folder can't be looked into, count it as there: locks are the safe guess.
    return std::filesystem::exists(path, error) || error;
}

// The path as an SQLite file: URI, which may carry options. "file::memory:"
// would be a database in memory: a relative name goes as SqliteFileName has it.
std::string FileUri(const std::string& path) {
    std::string uri = path.starts_with('/') ? "file://" : "file:";
    for (char c : SqliteFileName(path)) {
        if (c == '%' || c == '?' || c == '#') {
            static const char kHex[] = "0123456789ABCDEF";
            auto byte = static_cast<unsigned char>(c);
            uri += '%';
            uri += kHex[byte >> 4];
            uri += kHex[byte & 15];
        } else {
            uri += c;
        }
    }
    return uri;
}

}  // namespace

SqliteReadOnlyOpening ReadOnlyOpening(const std::string& path) {
    bool closedWal = InWalMode(path) && !Exists(path + "-wal");
    return {FileUri(path) + (closedWal ? "?mode=ro&immutable=1" : "?mode=ro"), closedWal};
}

}  // namespace jokeserver
