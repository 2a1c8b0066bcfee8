// The open connections of one server: who holds each (a client, within a
// network of clients), what each waits for, and which gives its slot back when
// a new connection finds none free; all of them for a shutdown.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/http/holder_ranking.h"

namespace jokeserver {

// Who holds a connection, for the caps.
struct ConnectionClient {
    std::string key;      // the client, as the post limit counts it
    std::string network;  // the network of clients it belongs to
    bool capped = true;   // false for a peer that carries many clients (a trusted proxy)
};

enum class ConnectionState {
    Busy,     // the server is working on its request, or closing it
    Idle,     // a keep-alive connection between two requests
    Waiting,  // on its client: a request not yet whole, an answer not read, a close
};

// What the registry may ask of a connection; called from any thread.
class RegisteredConnection {
public:
    virtual ~RegisteredConnection() = default;
    // Its slot went to a new connection: closes it if it is still in `state`
    // (a request still being read gets 503 first); one that has moved on
    // keeps going and calls Reinstate.
    virtual void GiveUpSlot(ConnectionState state) = 0;
    // Answers what is in flight with "Connection: close", then closes.
    virtual void FinishAndClose() = 0;
    // Closes now, whatever it is doing.
    virtual void CloseNow() = 0;
};

struct ConnectionCaps {
    size_t total = 0;
    size_t perClient = 0;
    // This near the total cap, an idle connection makes room already.
    size_t headroom = 1;
};

class ConnectionRegistry {
public:
    struct Entry;
    using Handle = std::list<Entry>::iterator;

    enum class Outcome { Admitted, AtClientCap, AtTotalCap };
    struct GivenUp {
        std::shared_ptr<RegisteredConnection> connection;  // null when it is gone already
        ConnectionState state;
        std::string client;
        bool forClientCap;  // made room in its client's share, else in the total
    };
    struct Admission {
        Outcome outcome = Outcome::Admitted;
        Handle handle;  // when admitted
        // The connections whose slots made room, to be told so (GiveUpSlot).
        std::vector<GivenUp> givenUp;
    };

    // Registers a new connection of `client` in a free slot, or makes one:
    // at its client's cap, that client's longest waiting connection gives its
    // slot up (its idle ones are its own to reuse); near the total cap, the
    // client holding the most connections that wait (idle or waiting) within
    // the network holding the most gives up its longest idle one, or, at the
    // cap, its longest waiting one. Refuses when no slot can be made.
    Admission Admit(const ConnectionClient& client, const ConnectionCaps& caps);
    // Links the connection to its entry once it exists; false when its slot was
    // given up meanwhile (it should close).
    bool Attach(Handle handle, std::weak_ptr<RegisteredConnection> connection);
    void Remove(Handle handle);

    void SetState(Handle handle, ConnectionState state);
    // Takes a connection whose slot was given up back in (it had moved on),
    // even past a cap.
    void Reinstate(Handle handle);

    size_t Count() const;
    // Waits until no connection is left or the time is up; returns whether none is left.
    template <typename Duration>
    bool WaitUntilEmpty(Duration timeout);

    // Calls FinishAndClose, or CloseNow, on every connection.
    void FinishAll();
    void CloseAll();

private:
    struct Network;
    // One client's connections that hold slots.
    struct Client {
        size_t held = 0;
        std::list<Handle> idle;     // longest idle first
        std::list<Handle> waiting;  // longest waiting first
        HolderRanking<Client>::Position rank;
    };
    struct Network {
        size_t held = 0;
        std::list<Handle> unused;  // idle and waiting, longest first
        std::unordered_map<std::string, Client> clients;
        HolderRanking<Client> clientRanking;
        HolderRanking<Network>::Position rank;
    };

public:
    struct Entry {
        ConnectionClient owner;
        std::weak_ptr<RegisteredConnection> connection;
        ConnectionState state = ConnectionState::Waiting;
        bool holdsSlot = true;
        uint64_t since = 0;  // when it entered its state, while idle or waiting
        // While it holds a slot:
        Network* network = nullptr;
        Client* client = nullptr;
        std::list<Handle>::iterator inClient;   // in client->idle or ->waiting
        std::list<Handle>::iterator inNetwork;  // in network->unused
    };

private:
    // Each is called with mutex_ held.
    void Hold(Handle handle);
    void Release(Handle handle);
    void Link(Handle handle);
    void Unlink(Handle handle);
    void Rerank(Network& network, Client& client);
    Client* FindClient(const ConnectionClient& client);
    // The connection that gives its slot up near (idle only) or at the total cap.
    std::optional<Handle> PickToGiveUp(bool atCap);
    std::vector<std::shared_ptr<RegisteredConnection>> Snapshot() const;

    mutable std::mutex mutex_;
    std::condition_variable emptied_;
    std::list<Entry> entries_;
    size_t held_ = 0;     // slots held (entries_ also has given-up ones still closing)
    uint64_t clock_ = 0;  // orders the waits
    std::unordered_map<std::string, Network> networks_;
    HolderRanking<Network> networkRanking_;
};

template <typename Duration>
bool ConnectionRegistry::WaitUntilEmpty(Duration timeout) {
    std::unique_lock lock(mutex_);
    return emptied_.wait_for(lock, timeout, [this] { return entries_.empty(); });
}

}  // namespace jokeserver
