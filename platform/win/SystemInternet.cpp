/*
 * Forwards calls to the system's WinInet and reduces BOOL results to bool. The session from Open
 * goes into OpenUrl, whose request handle then serves BytesAvailable and Read until Close. No
 * state is kept here.
 */
#include "platform/win/SystemInternet.h"

#include <windows.h>
#include <wininet.h>

namespace systeminternet {

Handle Open(const wchar_t* agent, std::uint32_t accessType, const wchar_t* proxy,
            const wchar_t* proxyBypass, std::uint32_t flags) {
    return ::InternetOpenW(agent, accessType, proxy, proxyBypass, flags);
}

Handle OpenUrl(Handle session, const wchar_t* url, const wchar_t* headers,
               std::uint32_t headersLength, std::uint32_t flags, std::uintptr_t context) {
    return ::InternetOpenUrlW(session, url, headers, headersLength, flags, context);
}

bool BytesAvailable(Handle request, std::uint32_t* available) {
    // DWORD is unsigned long, a different type from std::uint32_t, so the count goes through a
    // local. It is copied out even on failure.
    DWORD count = 0;
    const bool ok = ::InternetQueryDataAvailable(request, &count, 0, 0) != FALSE;
    *available = count;
    return ok;
}

bool Read(Handle request, void* buffer, std::uint32_t toRead, std::uint32_t* bytesRead) {
    DWORD count = 0;
    const bool ok = ::InternetReadFile(request, buffer, toRead, &count) != FALSE;
    *bytesRead = count;
    return ok;
}

void Close(Handle handle) {
    ::InternetCloseHandle(handle);
}

}  // namespace systeminternet
