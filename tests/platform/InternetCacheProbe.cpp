#include "InternetCacheProbe.h"

#include <windows.h>
#include <wininet.h>

bool InSystemInternetCache(const std::wstring& url) {
    DWORD size = 0;
    // Asked with no room for the entry: an entry that exists does not fit.
    if (GetUrlCacheEntryInfoW(url.c_str(), nullptr, &size)) return true;
    return GetLastError() == ERROR_INSUFFICIENT_BUFFER;
}
