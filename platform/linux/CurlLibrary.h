// libcurl, loaded when the program runs rather than with it. The library and
// the 25 it brings (TLS, Kerberos, LDAP, SSH, HTTP/2...) take 15-25 ms of
// processor time to load, and only a page fetch needs them: loaded on a thread
// of their own while the window is made, that time stays out of the start
// wherever a second core is free.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

// The calls of libcurl this program makes, each named as libcurl names it
// without its curl_ prefix.
struct CurlLibrary {
    // NOLINTBEGIN(readability-identifier-naming): libcurl's names
    decltype(&curl_global_init) global_init;
    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_cleanup) easy_cleanup;
    decltype(&curl_easy_setopt) easy_setopt;
    decltype(&curl_easy_getinfo) easy_getinfo;
    decltype(&curl_easy_pause) easy_pause;
    decltype(&curl_multi_init) multi_init;
    decltype(&curl_multi_cleanup) multi_cleanup;
    decltype(&curl_multi_setopt) multi_setopt;
    decltype(&curl_multi_add_handle) multi_add_handle;
    decltype(&curl_multi_remove_handle) multi_remove_handle;
    decltype(&curl_multi_socket_action) multi_socket_action;
    decltype(&curl_multi_info_read) multi_info_read;
    // NOLINTEND(readability-identifier-naming)
};

// The library named `soname` with every call above, or nullptr when it can't
// be loaded or lacks one of them. Loads it and all it needs, but does not set
// it up. The library stays loaded.
std::unique_ptr<CurlLibrary> LoadCurlLibrary(const char* soname);

// libcurl loaded and set up (curl_global_init), or nullptr when that failed:
// the fetch then fails like a request that gets no answer. Waits for a load
// under way on the loading thread, or loads it now.
const CurlLibrary* Curl();

// Starts loading and setting up libcurl on a thread of its own, once. The
// thread is waited for when the program ends.
void StartLoadingCurl();

// Test seam: the library to load in place of libcurl.so.4; takes effect only
// before the first load.
void SetCurlSonameForTesting(std::string soname);
