// The four calls of the Windows internet library (WinInet) that the page fetch
// uses, with the same contracts. On Windows they pass on to the system's own
// library (win/WinInet.cpp); on Linux a stand-in implements them over libcurl
// (linux/WinInetCurl.cpp).
#pragma once

#include <QString>

#include <cstdint>

struct InternetHandle;
using HINTERNET = InternetHandle*;

// NOLINTNEXTLINE(readability-identifier-naming): the system's name
constexpr std::uint32_t INTERNET_OPEN_TYPE_PRECONFIG = 0;  // the system's proxy settings

// Flags of InternetOpenUrlW, the system's names and values. The stand-in keeps
// no cache and sends no caching headers of its own, so it has nothing to do for
// them.
// NOLINTBEGIN(readability-identifier-naming): the system's names
constexpr std::uint32_t INTERNET_FLAG_RELOAD = 0x80000000;  // from the server, not the cache
constexpr std::uint32_t INTERNET_FLAG_NO_CACHE_WRITE = 0x04000000;  // the answer is not cached
constexpr std::uint32_t INTERNET_FLAG_PRAGMA_NOCACHE = 0x00000100;  // nor by a proxy on the way
// NOLINTEND(readability-identifier-naming)

// Opens an internet session. Returns nullptr on failure.
HINTERNET InternetOpenW(const QString& agent, std::uint32_t accessType, const QString& proxy,
                        const QString& proxyBypass, std::uint32_t flags);

// Requests `url` (redirects followed) and returns once the answer's headers
// have arrived. Returns nullptr when the address can't be opened (malformed,
// host not found, connection refused, no answer). `headers` must be empty:
// the stand-in sends no headers of the caller's.
HINTERNET InternetOpenUrlW(HINTERNET internet, const QString& url, const QString& headers,
                           std::uint32_t flags, std::uintptr_t context);

// Reads up to `toRead` bytes of the body into `buffer`. Returns false when the
// transfer failed; true with *bytesRead == 0 when the body is complete. While
// opening and reading wait for the network, the window keeps repainting (see
// linux/SocketWait.h and win/WinInet.cpp).
bool InternetReadFile(HINTERNET request, void* buffer, std::uint32_t toRead,
                      std::uint32_t* bytesRead);

// Closes a session or request handle. Accepts nullptr.
bool InternetCloseHandle(HINTERNET handle);

// Ours, not the library's: ends every request in progress at once, for a
// program that is ending. An open or a read waiting for one returns as failed
// (the bytes read before stand), and so does every later read of it. Meant for
// an event handler that runs while such a call waits.
void InternetAbortRequests();

// Ours too: gets the library ready on a thread of its own (on Linux, loads and
// sets up libcurl; on Windows the system's library comes with the program), so
// that a request made a moment later does not wait for it. A request made
// before it is done waits for the rest; a program that never calls it loads
// the library at its first request.
void InternetPrepare();

// The windows library's default time limits, which curl does not have.
inline constexpr long kInternetConnectTimeoutSeconds = 60;
inline constexpr long kInternetReceiveTimeoutSeconds = 30;
// One request as a whole, from opening it to its last byte; a read that hits it
// fails like any other, so the bytes so far stand. The window waits for a fetch,
// at start before it first appears, and a joke is at most a kilobyte.
inline constexpr long kInternetTransferTimeoutSeconds = 10;
