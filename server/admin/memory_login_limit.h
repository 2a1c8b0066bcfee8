// The login limit counted in this process's memory, for a bounded number of
// names and clients: enough where one process serves the database (SQLite).
#pragma once

#include <mutex>
#include <string>
#include <unordered_map>

#include "server/admin/login_limit.h"

namespace jokeserver {

class MemoryLoginLimit : public LoginLimit {
public:
    explicit MemoryLoginLimit(LoginLimits limits = {});

    std::chrono::seconds WaitBefore(std::string_view name, std::string_view client,
                                    TimePoint now) override;
    void Failed(std::string_view name, std::string_view client, TimePoint now) override;
    void Succeeded(std::string_view name, std::string_view client) override;

private:
    struct Count {
        unsigned failures = 0;
        TimePoint lastFailure{};
    };
    std::chrono::seconds WaitFor(const std::string& key, TimePoint now) const;
    void Fail(const std::string& key, TimePoint now);
    void ForgetOldest(TimePoint now);

    LoginLimits limits_;
    std::mutex mutex_;
    std::unordered_map<std::string, Count> counts_;
};

}  // namespace jokeserver
