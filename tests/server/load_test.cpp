// Bounded floods of hostile clients (a few hundred connections, a few seconds):
// the service keeps answering everyone else.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "HttpTestClient.h"
#include "InProcessServer.h"
#include "Repeat.h"

namespace jokeserver {
namespace {

// Floods an in-process server from one client address and then checks that ordinary requests still
// get a 200. One test holds many unfinished requests open, the other sends oversized headers from
// parallel threads. Both build their requests from the line and host header here.
const std::string kRandomLine = "GET /Soft_Joke_Random.asp HTTP/1.1\r\n";
const std::string kHost = "Host: localhost:8790\r\n";

TEST(Flood, SlowClientsFromOneAddressLeaveRoomForEveryoneElse) {
    ServerSettings settings;
    // The 300 slow connections below are twice this limit, so one address could fill it alone.
    settings.limits.maxConnections = 150;
    // Loopback is one client; everyone else comes through a proxy on 127.0.0.1.
    settings.trustedProxies = {"127.0.0.1"};
    testsupport::InProcessServer server(settings);
    // Owning the connections here keeps them open while the ordinary requests run.
    std::vector<std::unique_ptr<testsupport::Connection>> slow;
    for (int i = 0; i < 300; ++i) {
        slow.push_back(std::make_unique<testsupport::Connection>(server.port, "127.0.0.2"));
        // Only the request line is sent, without the blank line that ends the headers, so the
        // request stays incomplete.
        slow.back()->Send(kRandomLine);  // refused ones may already be closed
    }
    for (int i = 0; i < 50; ++i) {
        auto reply = testsupport::Get(server.port, "/Soft_Joke_Random.asp");
        ASSERT_TRUE(reply) << "request " << i;
        EXPECT_EQ(reply->status, 200) << "request " << i;
    }
}

TEST(Flood, EmptyFieldHeaderFloodOnManyConnectionsIsRefused) {
    testsupport::InProcessServer server;
    // Each field is four bytes, so the headers come to about 160,000 bytes per request.
    std::string request = kRandomLine + kHost + testsupport::Repeat("a:\r\n", 40000) + "\r\n";
    constexpr int kConnections = 50;
    std::vector<int> statuses(kConnections, 0);
    std::vector<std::thread> senders;
    for (int i = 0; i < kConnections; ++i) {
        senders.emplace_back([&, i] {
            testsupport::Connection connection(server.port, "127.0.0.3");
            connection.Send(request);
            auto reply = connection.Read();
            // Each thread writes only its own element and the vector never grows, so no lock is
            // needed; -1 marks a missing reply.
            statuses[i] = reply ? reply->status : -1;
        });
    }
    for (std::thread& sender : senders) sender.join();
    for (int i = 0; i < kConnections; ++i) EXPECT_EQ(statuses[i], 431) << "connection " << i;
    auto reply = testsupport::Get(server.port, "/Soft_Joke_Random.asp");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
}

}  // namespace
}  // namespace jokeserver
