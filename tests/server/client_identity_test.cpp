// The cap on connections counts clients as the post limit does: an IPv6 host
// by its /64, however many addresses of it connect. Needs addresses of several
// networks, so the test runs in a network namespace of its own (as root; the
// test is skipped otherwise).
#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "HttpTestClient.h"
#include "InProcessServer.h"

namespace jokeserver {
namespace {

using testsupport::Connection;

const std::string kRandomGet = "GET /Soft_Joke_Random.asp HTTP/1.1\r\nHost: localhost\r\n\r\n";

// Moves this (still single-threaded) process into a network namespace of its
// own with the given addresses on its loopback; returns why not, or "".
std::string EnterNamespaceWith(const std::vector<std::string>& addresses) {
    if (geteuid() != 0) return "needs root for a network namespace";
    if (unshare(CLONE_NEWNET) != 0) return "unshare(CLONE_NEWNET) is not allowed here";
    if (std::system("ip link set lo up") != 0) return "ip (iproute2) failed";
    for (const std::string& address : addresses) {
        std::string command = "ip addr add " + address + "/128 dev lo nodad";
        if (std::system(command.c_str()) != 0) return "could not add " + address;
    }
    return "";
}

// Returns the status of the answer to one request on a connection held open.
int Hold(std::vector<std::unique_ptr<Connection>>& held, uint16_t port, const char* source) {
    held.push_back(std::make_unique<Connection>(port, source, "::1"));
    if (!held.back()->IsConnected() || !held.back()->Send(kRandomGet)) return -1;
    auto reply = held.back()->Read();
    return reply ? reply->status : -1;
}

TEST(ConnectionCapPerClient, AnIpv6NetworkIsOneClient) {
    std::string why = EnterNamespaceWith({"fd00::1", "fd00::2", "fd00::3", "fd00:0:0:1::1"});
    if (!why.empty()) GTEST_SKIP() << why;
    ServerSettings settings;
    settings.address = "::";
    settings.limits.maxConnectionsPerAddress = 2;
    testsupport::InProcessServer server(settings);

    std::vector<std::unique_ptr<Connection>> held;
    EXPECT_EQ(Hold(held, server.port, "fd00::1"), 200);
    EXPECT_EQ(Hold(held, server.port, "fd00::2"), 200);
    EXPECT_EQ(Hold(held, server.port, "fd00::3"), 503) << "a third address of the same /64";
    EXPECT_EQ(Hold(held, server.port, "fd00:0:0:1::1"), 200) << "another /64 is another client";
    EXPECT_EQ(Hold(held, server.port, "::1"), 200) << "loopback is another client";
}

}  // namespace
}  // namespace jokeserver
