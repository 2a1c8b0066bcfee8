// The key that signs form tokens, in a file shared by every instance of the service.
#pragma once

#include <cstddef>
#include <string>

namespace jokeserver {

constexpr size_t kMinSecretBytes = 32;

// Returns the file's bytes; when there is no file, first creates it (mode 0600)
// holding kMinSecretBytes random bytes. Throws std::runtime_error with the
// path and the reason when the file can't be read or created, is shorter than
// kMinSecretBytes, belongs to another user, or may be read or written by
// group or others, as ssh refuses a private key. A key systemd hands over (LoadCredential=, a file
// in $CREDENTIALS_DIRECTORY) may show the group's read bit: see secret_file.cpp.
std::string LoadOrCreateSecret(const std::string& path);

// Returns where the secret lives when no path is given: beside the database file.
std::string DefaultSecretPath(const std::string& databasePath);

}  // namespace jokeserver
