// Which connection gives its slot up when a new one finds none free: the
// registry's rule, case by case, with connections that only record what they
// are asked.
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "server/http/connection_registry.h"

namespace jokeserver {
namespace {

using State = ConnectionState;
using Outcome = ConnectionRegistry::Outcome;

// Fills a ConnectionRegistry with connections in chosen states, admits one more under given caps,
// and checks the outcome and which connection lost its slot. The calls for a connection follow one
// order: Admit hands out a handle, Attach ties an object to it, SetState says what it is doing,
// and Remove ends it. The table runs that sequence on a fresh registry per row; the last test
// follows handles whose slot was taken away and either reinstated or found gone at Attach.
struct Held {
    const char* name;
    const char* client;
    const char* network;
    State state;
};

// One row: `held` is set up first without caps, then newClient from newNetwork asks for a slot
// under `total` and `perClient`. Outcome and givenUp describe that last request only.
struct AdmitCase {
    const char* name;
    std::vector<Held> held;  // opened in this order: the first has waited longest
    size_t total;
    size_t perClient;
    const char* newClient;
    const char* newNetwork;
    Outcome outcome;
    const char* givenUp;  // name of the connection that made room, or ""
};

// Does nothing when asked to give up its slot, so its entry stays until the test calls Remove. The
// tests tell connections apart by pointer.
class RecordingConnection : public RegisteredConnection {
public:
    void GiveUpSlot(ConnectionState) override { ++givenUp; }
    void FinishAndClose() override {}
    void CloseNow() override {}
    int givenUp = 0;
};

// Large enough that the cap is never reached here, and twice the value still fits in size_t.
constexpr size_t kNoCap = std::numeric_limits<size_t>::max() / 2;

TEST(ConnectionRegistry, GivesASlotFromTheLargestHolderOfWaitingConnections) {
    // In the first row network A holds three waiting connections against one of B. Within A the
    // client a2 holds two and a1 one, so "a2" goes although "a1" has waited longer. Near the cap,
    // with one of two slots taken, an idle connection closes but a waiting one stays.
    const AdmitCase cases[] = {
        {"at the cap, the network holding most waiting gives up its longest waiting",
         {{"b1", "b", "B", State::Waiting},
          {"a1", "a1", "A", State::Waiting},
          {"a2", "a2", "A", State::Waiting},
          {"a3", "a2", "A", State::Waiting}},
         4,
         64,
         "c",
         "C",
         Outcome::Admitted,
         "a2"},
        {"among networks holding as many, the longest waiting",
         {{"a1", "a", "A", State::Waiting}, {"b1", "b", "B", State::Waiting}},
         2,
         64,
         "c",
         "C",
         Outcome::Admitted,
         "a1"},
        {"an idle one before a waiting one of the same client",
         {{"w", "a", "A", State::Waiting}, {"i", "a", "A", State::Idle}},
         2,
         64,
         "c",
         "C",
         Outcome::Admitted,
         "i"},
        {"idle ones of a network holding fewer stay",
         {{"i", "b", "B", State::Idle},
          {"w1", "a", "A", State::Waiting},
          {"w2", "a", "A", State::Waiting}},
         3,
         64,
         "c",
         "C",
         Outcome::Admitted,
         "w1"},
        {"busy ones never give up; none left to: refused",
         {{"x", "a", "A", State::Busy}, {"y", "b", "B", State::Busy}},
         2,
         64,
         "c",
         "C",
         Outcome::AtTotalCap,
         ""},
        {"near the cap only an idle one makes room",
         {{"w", "a", "A", State::Waiting}},
         2,
         64,
         "c",
         "C",
         Outcome::Admitted,
         ""},
        {"near the cap the largest holder's idle one closes",
         {{"i", "a", "A", State::Idle}},
         2,
         64,
         "c",
         "C",
         Outcome::Admitted,
         "i"},
        {"at its share a client's own longest waiting one gives up",
         {{"o", "other", "A", State::Waiting},
          {"i", "a", "A", State::Idle},
          {"w", "a", "A", State::Waiting}},
         kNoCap,
         2,
         "a",
         "A",
         Outcome::Admitted,
         "w"},
        {"at its share a client's idle ones are its own: refused",
         {{"i1", "a", "A", State::Idle}, {"i2", "a", "A", State::Idle}},
         kNoCap,
         2,
         "a",
         "A",
         Outcome::AtClientCap,
         ""},
        {"a new connection waits on its client from the start",
         {{"fresh", "a", "A", State::Waiting}},
         1,
         64,
         "a",
         "A",
         Outcome::Admitted,
         "fresh"},
    };
    for (const AdmitCase& c : cases) {
        ConnectionRegistry registry;
        // Keeps the connections alive through the row and gives a name to each pointer the
        // registry reports.
        std::map<std::string, std::shared_ptr<RecordingConnection>> connections;
        std::vector<ConnectionRegistry::Handle> handles;
        for (const Held& held : c.held) {
            // Setting up without caps means no held connection pushes out another before the
            // request under test.
            auto admission = registry.Admit({held.client, held.network, true}, {kNoCap, kNoCap, 1});
            ASSERT_EQ(admission.outcome, Outcome::Admitted) << c.name;
            auto connection = std::make_shared<RecordingConnection>();
            ASSERT_TRUE(registry.Attach(admission.handle, connection)) << c.name;
            registry.SetState(admission.handle, held.state);
            connections[held.name] = connection;
            handles.push_back(admission.handle);
        }
        auto admission =
            registry.Admit({c.newClient, c.newNetwork, true}, {c.total, c.perClient, 1});
        EXPECT_EQ(admission.outcome, c.outcome) << c.name;
        std::string givenUp;
        for (const auto& given : admission.givenUp) {
            for (const auto& [name, connection] : connections) {
                // Names are joined, so two connections giving up where one is expected would give
                // a string like "a1b1" and fail.
                if (given.connection == connection) givenUp += name;
            }
        }
        EXPECT_EQ(givenUp, c.givenUp) << c.name;
        if (admission.outcome == Outcome::Admitted) handles.push_back(admission.handle);
        // The handles of connections that gave up are removed too; the count has to reach zero
        // either way.
        for (auto handle : handles) registry.Remove(handle);
        EXPECT_EQ(registry.Count(), 0u) << c.name;
    }
}

TEST(ConnectionRegistry, AConnectionThatMovedOnTakesItsSlotBack) {
    ConnectionRegistry registry;
    // One slot in total, so a second admission needs the first connection's place.
    const ConnectionCaps caps{1, 64, 1};
    auto first = registry.Admit({"a", "A", true}, caps);
    auto connection = std::make_shared<RecordingConnection>();
    ASSERT_TRUE(registry.Attach(first.handle, connection));

    auto second = registry.Admit({"b", "B", true}, caps);
    ASSERT_EQ(second.outcome, Outcome::Admitted);
    ASSERT_EQ(second.givenUp.size(), 1u);
    EXPECT_EQ(second.givenUp[0].connection, connection);
    // Its request became whole before it heard: it is served, and counted again.
    registry.SetState(first.handle, State::Busy);
    // Both connections now count against a cap of one. As both are then set Busy, neither can be
    // asked to leave, and "c" is refused.
    registry.Reinstate(first.handle);
    registry.SetState(second.handle, State::Busy);
    EXPECT_EQ(registry.Admit({"c", "C", true}, caps).outcome, Outcome::AtTotalCap);

    // One given up before it attached learns so when it does.
    registry.Remove(second.handle);
    registry.SetState(first.handle, State::Waiting);
    auto third = registry.Admit({"c", "C", true}, caps);
    ASSERT_EQ(third.outcome, Outcome::Admitted);
    // The third connection holds the only slot but has no object attached to notify, so the
    // registry has to remember the loss under its handle. Attach then returns false.
    auto fourth = registry.Admit({"d", "D", true}, caps);
    ASSERT_EQ(fourth.outcome, Outcome::Admitted);
    EXPECT_FALSE(registry.Attach(third.handle, std::make_shared<RecordingConnection>()));
    for (auto handle : {first.handle, third.handle, fourth.handle}) registry.Remove(handle);
    EXPECT_EQ(registry.Count(), 0u);
}

}  // namespace
}  // namespace jokeserver
