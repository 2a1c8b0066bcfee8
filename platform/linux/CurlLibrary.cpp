/*
 * Loads libcurl at run time and hands out one shared table of its functions. Curl() loads and sets
 * it up at most once, on whichever thread asks first, while other callers block until that is
 * done. StartLoadingCurl only makes that first call early, on a background thread.
 */
#include "platform/linux/CurlLibrary.h"

#include <dlfcn.h>

#include <mutex>
#include <thread>
#include <utility>

namespace {

// Read without a lock by the loading thread, so a change must come before StartLoadingCurl or the
// first Curl().
std::string& Soname() {
    static std::string soname = "libcurl.so.4";
    return soname;
}

template <typename Function>
bool Find(void* library, const char* name, Function& call) {
    call = reinterpret_cast<Function>(dlsym(library, name));
    return call != nullptr;
}

// Waited for at exit: setting up the TLS library must not overlap its
// clean-up.
struct LoadingThread {
    std::thread thread;
    ~LoadingThread() {
        // Not joinable when no load was started; destroying a thread that is still joinable would
        // end the program.
        if (thread.joinable()) thread.join();
    }
};

LoadingThread& Loading() {
    static LoadingThread loading;
    return loading;
}

}  // namespace

std::unique_ptr<CurlLibrary> LoadCurlLibrary(const char* soname) {
    // Each symbol bound at its first call, as for a library the program links:
    // binding all of them now would cost more than the few a fetch calls.
    void* library = dlopen(soname, RTLD_LAZY | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    auto curl = std::make_unique<CurlLibrary>();
    // Stops at the first missing name; the partly filled table is then discarded.
    const bool complete = Find(library, "curl_global_init", curl->global_init) &&
                          Find(library, "curl_easy_init", curl->easy_init) &&
                          Find(library, "curl_easy_cleanup", curl->easy_cleanup) &&
                          Find(library, "curl_easy_setopt", curl->easy_setopt) &&
                          Find(library, "curl_easy_getinfo", curl->easy_getinfo) &&
                          Find(library, "curl_easy_pause", curl->easy_pause) &&
                          Find(library, "curl_multi_init", curl->multi_init) &&
                          Find(library, "curl_multi_cleanup", curl->multi_cleanup) &&
                          Find(library, "curl_multi_setopt", curl->multi_setopt) &&
                          Find(library, "curl_multi_add_handle", curl->multi_add_handle) &&
                          Find(library, "curl_multi_remove_handle", curl->multi_remove_handle) &&
                          Find(library, "curl_multi_socket_action", curl->multi_socket_action) &&
                          Find(library, "curl_multi_info_read", curl->multi_info_read);
    if (!complete) {
        dlclose(library);
        return nullptr;
    }
    // The handle is not kept, so nothing can close the library and the pointers stay valid.
    return curl;
}

const CurlLibrary* Curl() {
    // Never freed: the library is never unloaded either.
    static const CurlLibrary* curl = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        std::unique_ptr<CurlLibrary> loaded = LoadCurlLibrary(Soname().c_str());
        // When loading or set-up fails, the pointer stays null for the rest of the process:
        // call_once has completed and does not try again.
        if (loaded && loaded->global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) {
            curl = loaded.release();
        }
    });
    return curl;
}

void StartLoadingCurl() {
    static std::once_flag once;
    // If Curl() has already run, the thread finds the work done and ends at once.
    std::call_once(once, [] { Loading().thread = std::thread([] { Curl(); }); });
}

void SetCurlSonameForTesting(std::string soname) {
    Soname() = std::move(soname);
}
