/*
 * Shares a bounded number of slots among connections and picks which one gives way when a new one
 * needs room. Hold and Release keep the counts per client and network, while Link and Unlink keep
 * slot holders that are not Busy in the lists and rankings PickToGiveUp reads. Admit only reports
 * whose slots it took, for its caller to tell them; an entry stays in entries_ until Remove. The
 * public methods take mutex_ and the private helpers, but for Snapshot, rely on it being held.
 */
#include "server/http/connection_registry.h"

#include <algorithm>

namespace jokeserver {

ConnectionRegistry::Admission ConnectionRegistry::Admit(const ConnectionClient& client,
                                                        const ConnectionCaps& caps) {
    Admission admission;
    std::vector<Handle> givenUp;
    bool forClientCap = false;
    std::lock_guard lock(mutex_);
    // A client at its share makes room from its own requests still being read.
    if (client.capped) {
        Client* own = FindClient(client);
        if (own && own->held >= caps.perClient) {
            if (own->waiting.empty()) {
                admission.outcome = Outcome::AtClientCap;
                return admission;
            }
            // The handle is copied out first: Release erases the list node it came from, and the
            // client too if this was its last slot, so own must not be used afterwards.
            givenUp.push_back(own->waiting.front());
            Release(givenUp.back());
            forClientCap = true;
        }
    }
    // With total 100 and headroom 10, an idle connection gives way from 90 held on, a waiting one
    // only at 100. A slot released just above already counts as free.
    if (held_ + caps.headroom >= caps.total) {
        bool atCap = held_ >= caps.total;
        if (std::optional<Handle> other = PickToGiveUp(atCap)) {
            givenUp.push_back(*other);
            Release(*other);
        } else if (atCap) {
            // No room after all: whatever was taken back is given back.
            for (Handle handle : givenUp) Hold(handle);
            admission.outcome = Outcome::AtTotalCap;
            return admission;
        }
    }
    // The new entry joins only now, so it cannot be picked to make room for itself. It starts as
    // Waiting, so a later Admit may take its slot even before Attach.
    entries_.emplace_front();
    admission.handle = entries_.begin();
    admission.handle->owner = client;
    Hold(admission.handle);
    for (size_t i = 0; i < givenUp.size(); ++i) {
        // A released entry is still in entries_, so its handle stays valid. The state is the one
        // it was picked in, which lets GiveUpSlot notice that the connection has moved on.
        Handle handle = givenUp[i];
        admission.givenUp.push_back(
            {handle->connection.lock(), handle->state, handle->owner.key, i == 0 && forClientCap});
    }
    return admission;
}

std::optional<ConnectionRegistry::Handle> ConnectionRegistry::PickToGiveUp(bool atCap) {
    Network* network = networkRanking_.Top();
    if (!network) return std::nullopt;
    // Not null: a network is ranked only while its unused list has entries, and each of them puts
    // its client in clientRanking.
    Client* client = network->clientRanking.Top();
    if (!client->idle.empty()) return client->idle.front();
    if (atCap && !client->waiting.empty()) return client->waiting.front();
    return std::nullopt;
}

ConnectionRegistry::Client* ConnectionRegistry::FindClient(const ConnectionClient& client) {
    auto network = networks_.find(client.network);
    if (network == networks_.end()) return nullptr;
    auto found = network->second.clients.find(client.key);
    return found == network->second.clients.end() ? nullptr : &found->second;
}

// Creates the network and client with their first slot. Keeping pointers to them is sound because
// unordered_map does not move its elements on a rehash.
void ConnectionRegistry::Hold(Handle handle) {
    Network& network = networks_[handle->owner.network];
    Client& client = network.clients[handle->owner.key];
    handle->holdsSlot = true;
    handle->network = &network;
    handle->client = &client;
    ++held_;
    ++network.held;
    ++client.held;
    Link(handle);
}

void ConnectionRegistry::Release(Handle handle) {
    // Comes first: it needs the pointers cleared below, and it takes a holder with nothing left to
    // wait for out of the rankings before the holder is erased.
    Unlink(handle);
    Network& network = *handle->network;
    Client& client = *handle->client;
    handle->holdsSlot = false;
    handle->network = nullptr;
    handle->client = nullptr;
    --held_;
    --network.held;
    if (--client.held == 0) network.clients.erase(handle->owner.key);
    if (network.held == 0) networks_.erase(handle->owner.network);
}

void ConnectionRegistry::Link(Handle handle) {
    if (!handle->holdsSlot || handle->state == ConnectionState::Busy) return;
    Client& client = *handle->client;
    Network& network = *handle->network;
    // The clock only grows and entries join at the end, so the front of each list has waited the
    // longest.
    handle->since = ++clock_;
    auto& list = handle->state == ConnectionState::Idle ? client.idle : client.waiting;
    handle->inClient = list.insert(list.end(), handle);
    handle->inNetwork = network.unused.insert(network.unused.end(), handle);
    Rerank(network, client);
}

void ConnectionRegistry::Unlink(Handle handle) {
    if (!handle->holdsSlot || handle->state == ConnectionState::Busy) return;
    Client& client = *handle->client;
    Network& network = *handle->network;
    (handle->state == ConnectionState::Idle ? client.idle : client.waiting).erase(handle->inClient);
    network.unused.erase(handle->inNetwork);
    Rerank(network, client);
}

void ConnectionRegistry::Rerank(Network& network, Client& client) {
    // With the idle front at 5 and the waiting front at 3, the client ranks by 3. UINT64_MAX
    // remains only when both lists are empty, and then Update ignores it.
    uint64_t since = UINT64_MAX;
    if (!client.idle.empty()) since = client.idle.front()->since;
    if (!client.waiting.empty()) since = std::min(since, client.waiting.front()->since);
    network.clientRanking.Update(client, client.idle.size() + client.waiting.size(), since,
                                 client.rank);
    networkRanking_.Update(network, network.unused.size(),
                           network.unused.empty() ? 0 : network.unused.front()->since,
                           network.rank);
}

bool ConnectionRegistry::Attach(Handle handle, std::weak_ptr<RegisteredConnection> connection) {
    std::lock_guard lock(mutex_);
    handle->connection = std::move(connection);
    // Another Admit may have taken the slot before there was a connection to tell; this result is
    // how the caller learns of it.
    return handle->holdsSlot;
}

void ConnectionRegistry::Remove(Handle handle) {
    std::lock_guard lock(mutex_);
    if (handle->holdsSlot) Release(handle);
    entries_.erase(handle);
    if (entries_.empty()) emptied_.notify_all();
}

void ConnectionRegistry::SetState(Handle handle, ConnectionState state) {
    std::lock_guard lock(mutex_);
    if (handle->state == state) return;
    bool betweenIdleAndWaiting = handle->holdsSlot && handle->state != ConnectionState::Busy &&
                                 state != ConnectionState::Busy;
    if (!betweenIdleAndWaiting) {
        // Unlink needs the old state to find the list, Link the new one. Without a slot both do
        // nothing, but the state is still kept for Reinstate to link by.
        Unlink(handle);
        handle->state = state;
        return Link(handle);
    }
    // Every keep-alive request comes this way twice: the nodes move, none is
    // allocated, and the holders are ranked once.
    Client& client = *handle->client;
    Network& network = *handle->network;
    auto& from = handle->state == ConnectionState::Idle ? client.idle : client.waiting;
    auto& to = state == ConnectionState::Idle ? client.idle : client.waiting;
    // A splice leaves iterators valid, so inClient and inNetwork need no update.
    to.splice(to.end(), from, handle->inClient);
    network.unused.splice(network.unused.end(), network.unused, handle->inNetwork);
    handle->state = state;
    handle->since = ++clock_;
    Rerank(network, client);
}

void ConnectionRegistry::Reinstate(Handle handle) {
    std::lock_guard lock(mutex_);
    if (!handle->holdsSlot) Hold(handle);
}

size_t ConnectionRegistry::Count() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::vector<std::shared_ptr<RegisteredConnection>> ConnectionRegistry::Snapshot() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<RegisteredConnection>> connections;
    connections.reserve(entries_.size());
    for (const Entry& entry : entries_) {
        if (auto connection = entry.connection.lock()) connections.push_back(std::move(connection));
    }
    return connections;
}

void ConnectionRegistry::FinishAll() {
    // Snapshot has let go of mutex_ before the first call, so a connection can call back into the
    // registry, and its shared pointer keeps it alive meanwhile.
    for (auto& connection : Snapshot()) connection->FinishAndClose();
}

void ConnectionRegistry::CloseAll() {
    for (auto& connection : Snapshot()) connection->CloseNow();
}

}  // namespace jokeserver
