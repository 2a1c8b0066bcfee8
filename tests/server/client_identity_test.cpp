// The cap on connections counts clients as the post limit does: an IPv6 host
// by its /64, however many addresses of it connect; and a network of many
// clients can't fill the server with requests it never finishes. Needs
// addresses of several networks, so the tests run in a network namespace of
// their own (as root; they are skipped otherwise).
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

// Four /64s of one /56, another /48 than the addresses of AnIpv6NetworkIsOneClient.
const std::vector<std::string> kOneSlash56 = {"fd10:0:0:1::1", "fd10:0:0:2::1", "fd10:0:0:3::1",
                                              "fd10:0:0:4::1"};

// Moves this (still single-threaded) process, once, into a network namespace
// of its own with every address the tests use on its loopback; returns why
// not, or "".
std::string EnterNamespace() {
    static const std::string problem = []() -> std::string {
        if (geteuid() != 0) return "needs root for a network namespace";
        if (unshare(CLONE_NEWNET) != 0) return "unshare(CLONE_NEWNET) is not allowed here";
        if (std::system("ip link set lo up") != 0) return "ip (iproute2) failed";
        std::vector<std::string> addresses = {"fd00::1", "fd00::2", "fd00::3", "fd00:0:0:1::1"};
        addresses.insert(addresses.end(), kOneSlash56.begin(), kOneSlash56.end());
        for (const std::string& address : addresses) {
            std::string command = "ip addr add " + address + "/128 dev lo nodad";
            if (std::system(command.c_str()) != 0) return "could not add " + address;
        }
        return "";
    }();
    return problem;
}

// Returns the status of the answer to one request on a connection held open.
int Hold(std::vector<std::unique_ptr<Connection>>& held, uint16_t port, const char* source) {
    held.push_back(std::make_unique<Connection>(port, source, "::1"));
    if (!held.back()->IsConnected() || !held.back()->Send(kRandomGet)) return -1;
    auto reply = held.back()->Read();
    return reply ? reply->status : -1;
}

TEST(ConnectionCapPerClient, AnIpv6NetworkIsOneClient) {
    std::string why = EnterNamespace();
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

// As a hostile network does it: each connection finishes a request and starts
// the next in one send, so it is never idle; returns whether it was served.
bool HoldMidHeader(std::vector<std::unique_ptr<Connection>>& held, uint16_t port,
                   const std::string& source) {
    held.push_back(std::make_unique<Connection>(port, source.c_str(), "::1"));
    return held.back()->Send(kRandomGet + "GET /Soft_Joke_Random.asp HTTP/1.1\r\n") &&
           held.back()->Read().value_or(testsupport::HttpReply{}).status == 200;
}

TEST(ConnectionCapPerNetwork, ClientsOfOneNetworkHoldingRequestsOpenLeaveRoomForOthers) {
    std::string why = EnterNamespace();
    if (!why.empty()) GTEST_SKIP() << why;
    ServerSettings settings;
    settings.address = "::";
    settings.limits.maxConnections = 8;
    settings.limits.maxConnectionsPerAddress = 2;
    testsupport::InProcessServer server(settings);

    // Every /64 of the /56 within its share, and the server full.
    std::vector<std::unique_ptr<Connection>> slow;
    for (const std::string& source : kOneSlash56) {
        for (int i = 0; i < 2; ++i) ASSERT_TRUE(HoldMidHeader(slow, server.port, source)) << source;
    }

    for (int i = 0; i < 5; ++i) {
        auto reply = testsupport::Get(server.port, "/Soft_Joke_Random.asp");
        ASSERT_TRUE(reply) << "request " << i;
        EXPECT_EQ(reply->status, 200) << "a client on IPv4, request " << i;
    }
    Connection kept(server.port, "127.0.0.1", "127.0.0.1");
    ASSERT_TRUE(kept.Send(kRandomGet));
    ASSERT_EQ(kept.Read().value_or(testsupport::HttpReply{}).status, 200);

    // The network comes back for the slots it lost; it takes them from itself.
    for (int i = 0; i < 6; ++i) {
        EXPECT_TRUE(HoldMidHeader(slow, server.port, kOneSlash56[i % 4])) << "reconnect " << i;
    }
    ASSERT_TRUE(kept.Send(kRandomGet));
    auto again = kept.Read();
    ASSERT_TRUE(again) << "the other client's keep-alive connection kept its slot";
    EXPECT_EQ(again->status, 200);
}

}  // namespace
}  // namespace jokeserver
