#include "server/http/connection_registry.h"

namespace jokeserver {

bool ConnectionRegistry::Add(const std::string& address, size_t perAddress, Handle& handle) {
    std::lock_guard lock(mutex_);
    size_t& count = perAddress_[address];
    if (count >= perAddress) {
        if (count == 0) perAddress_.erase(address);
        return false;
    }
    ++count;
    entries_.push_front(Entry{address, {}, idle_.end(), false});
    handle = entries_.begin();
    return true;
}

void ConnectionRegistry::Attach(Handle handle, std::weak_ptr<RegisteredConnection> connection) {
    std::lock_guard lock(mutex_);
    handle->connection = std::move(connection);
}

void ConnectionRegistry::Remove(Handle handle) {
    std::lock_guard lock(mutex_);
    if (handle->idle) idle_.erase(handle->idlePosition);
    auto count = perAddress_.find(handle->address);
    if (count != perAddress_.end() && --count->second == 0) perAddress_.erase(count);
    entries_.erase(handle);
    if (entries_.empty()) emptied_.notify_all();
}

void ConnectionRegistry::SetIdle(Handle handle, bool idle) {
    std::lock_guard lock(mutex_);
    if (handle->idle == idle) return;
    handle->idle = idle;
    if (idle) {
        handle->idlePosition = idle_.insert(idle_.end(), handle);
    } else {
        idle_.erase(handle->idlePosition);
    }
}

bool ConnectionRegistry::CloseOldestIdle() {
    std::shared_ptr<RegisteredConnection> oldest;
    {
        std::lock_guard lock(mutex_);
        while (!idle_.empty() && !oldest) {
            Handle handle = idle_.front();
            idle_.pop_front();
            handle->idle = false;
            oldest = handle->connection.lock();
        }
    }
    if (!oldest) return false;
    oldest->CloseIfIdle();
    return true;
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
    for (auto& connection : Snapshot()) connection->FinishAndClose();
}

void ConnectionRegistry::CloseAll() {
    for (auto& connection : Snapshot()) connection->CloseNow();
}

}  // namespace jokeserver
