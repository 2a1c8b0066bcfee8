// The few POSIX socket calls LoopbackServer uses, on Winsock. Socket handles
// are small numbers on Windows too, so they fit the int the server keeps.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>
#include <mutex>

using ssize_t = std::intptr_t;
using nfds_t = unsigned long;

#ifndef SOCK_CLOEXEC
#define SOCK_CLOEXEC 0
#endif
#ifndef MSG_NOSIGNAL
#define MSG_NOSIGNAL 0
#endif
#define SHUT_WR SD_SEND

namespace winsock_compat {
inline void Start() {
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}
}  // namespace winsock_compat

inline SOCKET socket_compat(int family, int type, int protocol) {
    winsock_compat::Start();
    return ::socket(family, type, protocol);
}
#define socket socket_compat

inline int close(int fd) {
    return ::closesocket(static_cast<SOCKET>(fd));
}
// pollfd with an int descriptor, as the server keeps its sockets.
struct PollFdCompat {
    int fd;
    short events;
    short revents;
};
#define pollfd PollFdCompat
inline int poll(PollFdCompat* fds, nfds_t count, int timeoutMs) {
    WSAPOLLFD system[16];
    if (count > 16) return -1;
    for (nfds_t i = 0; i < count; ++i) {
        system[i] = WSAPOLLFD{static_cast<SOCKET>(fds[i].fd), fds[i].events, 0};
    }
    const int ready = ::WSAPoll(system, count, timeoutMs);
    for (nfds_t i = 0; i < count; ++i) fds[i].revents = system[i].revents;
    return ready;
}
inline SOCKET accept4(int fd, sockaddr* address, int* length, int /*flags*/) {
    return ::accept(static_cast<SOCKET>(fd), address, length);
}
inline ssize_t send(int fd, const char* data, std::size_t size, int flags) {
    return ::send(static_cast<SOCKET>(fd), data, static_cast<int>(size), flags);
}
inline ssize_t recv(int fd, char* data, std::size_t size, int flags) {
    return ::recv(static_cast<SOCKET>(fd), data, static_cast<int>(size), flags);
}
inline int setsockopt(int fd, int level, int name, const int* value, int size) {
    return ::setsockopt(static_cast<SOCKET>(fd), level, name, reinterpret_cast<const char*>(value),
                        size);
}
