// Points the system's proxy settings at a test server for one scope: the
// environment (http_proxy, no_proxy) where the fetch goes through libcurl;
// on Windows the user's Internet Settings, which WinInet reads when a session
// opens (Wine reads http_proxy only as the process starts).
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

class ScopedProxy {
public:
    // `proxy` as "http://host:port"; an empty one means no proxy at all.
    explicit ScopedProxy(const std::string& proxy) {
#ifdef _WIN32
        RegCreateKeyExW(HKEY_CURRENT_USER, kSettings, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_,
                        nullptr);
        const std::string hostPort =
            proxy.substr(proxy.find("://") == std::string::npos ? 0 : proxy.find("://") + 3);
        const std::wstring server(hostPort.begin(), hostPort.end());
        const DWORD enable = proxy.empty() ? 0 : 1;
        RegSetValueExW(key_, L"ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&enable),
                       sizeof enable);
        RegSetValueExW(key_, L"ProxyServer", 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(server.c_str()),
                       static_cast<DWORD>((server.size() + 1) * sizeof(wchar_t)));
#else
        qputenv("http_proxy", QByteArray::fromStdString(proxy));
        qputenv("no_proxy", QByteArray(proxy.empty() ? "*" : ""));
#endif
    }
    ~ScopedProxy() {
#ifdef _WIN32
        RegDeleteValueW(key_, L"ProxyServer");
        const DWORD off = 0;
        RegSetValueExW(key_, L"ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&off),
                       sizeof off);
        RegCloseKey(key_);
#else
        qunsetenv("http_proxy");
        qunsetenv("no_proxy");
#endif
    }
    ScopedProxy(const ScopedProxy&) = delete;
    ScopedProxy& operator=(const ScopedProxy&) = delete;

private:
#ifdef _WIN32
    static constexpr const wchar_t* kSettings =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
    HKEY key_ = nullptr;
#endif
};
