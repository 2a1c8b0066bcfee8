// The open connections of one server: counted per client address, the idle
// keep-alive ones in the order they fell idle, all of them for a shutdown.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace jokeserver {

// What the registry may ask of a connection; called from any thread.
class RegisteredConnection {
public:
    virtual ~RegisteredConnection() = default;
    // Closes the connection if it is still waiting for a next request.
    virtual void CloseIfIdle() = 0;
    // Answers what is in flight with "Connection: close", then closes.
    virtual void FinishAndClose() = 0;
    // Closes now, whatever it is doing.
    virtual void CloseNow() = 0;
};

class ConnectionRegistry {
public:
    struct Entry;
    using Handle = std::list<Entry>::iterator;

    // Returns false (and registers nothing) when the address already holds perAddress connections.
    bool Add(const std::string& address, size_t perAddress, Handle& handle);
    // Links the connection to its entry once it exists.
    void Attach(Handle handle, std::weak_ptr<RegisteredConnection> connection);
    void Remove(Handle handle);

    // Marks the connection as waiting for a next request, or no longer.
    void SetIdle(Handle handle, bool idle);
    // Asks the connection that has been idle the longest to close; false when none is idle.
    bool CloseOldestIdle();

    size_t Count() const;
    // Waits until no connection is left or the time is up; returns whether none is left.
    template <typename Duration>
    bool WaitUntilEmpty(Duration timeout);

    // Calls FinishAndClose, or CloseNow, on every connection.
    void FinishAll();
    void CloseAll();

    struct Entry {
        std::string address;
        std::weak_ptr<RegisteredConnection> connection;
        std::list<Handle>::iterator idlePosition;
        bool idle = false;
    };

private:
    std::vector<std::shared_ptr<RegisteredConnection>> Snapshot() const;

    mutable std::mutex mutex_;
    std::condition_variable emptied_;
    std::list<Entry> entries_;
    std::list<Handle> idle_;  // oldest first
    std::unordered_map<std::string, size_t> perAddress_;
};

template <typename Duration>
bool ConnectionRegistry::WaitUntilEmpty(Duration timeout) {
    std::unique_lock lock(mutex_);
    return emptied_.wait_for(lock, timeout, [this] { return entries_.empty(); });
}

}  // namespace jokeserver
