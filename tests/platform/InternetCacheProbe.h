// Looks into the system's internet cache (WinInet's), in a file of its own:
// <wininet.h> declares the very names that platform/WinInet.h stands in for.
#pragma once

#include <string>

// Whether the cache holds an entry for `url`.
bool InSystemInternetCache(const std::wstring& url);
