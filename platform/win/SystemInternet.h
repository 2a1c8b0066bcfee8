// The system's internet library (WinInet) under names of our own. <wininet.h>
// declares HINTERNET and the very calls that platform/WinInet.h stands in for,
// so the two headers never meet in one file: only SystemInternet.cpp includes
// the system's.
#pragma once

#include <cstdint>

namespace systeminternet {

// A handle of the system's library; nullptr is none.
using Handle = void*;

// InternetOpenW. Returns nullptr on failure.
Handle Open(const wchar_t* agent, std::uint32_t accessType, const wchar_t* proxy,
            const wchar_t* proxyBypass, std::uint32_t flags);

// InternetOpenUrlW; blocks until the answer's headers have arrived. Returns
// nullptr when the address can't be opened.
Handle OpenUrl(Handle session, const wchar_t* url, const wchar_t* headers,
               std::uint32_t headersLength, std::uint32_t flags, std::uintptr_t context);

// InternetQueryDataAvailable: how many bytes a read gets without waiting; 0 at
// the end of the body. Returns false when the transfer failed.
bool BytesAvailable(Handle request, std::uint32_t* available);

// InternetReadFile; blocks until `toRead` bytes or the end of the body arrived.
// Returns false when the transfer failed.
bool Read(Handle request, void* buffer, std::uint32_t toRead, std::uint32_t* bytesRead);

// InternetCloseHandle; a call blocked on the handle gives up.
void Close(Handle handle);

}  // namespace systeminternet
