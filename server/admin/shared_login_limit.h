// The login limit counted in the database every instance shares, so a
// guesser gets no more tries by reaching another instance behind the load
// balancer.
#pragma once

#include "server/admin/login_limit.h"
#include "server/store/shared_login_log.h"

namespace jokeserver {

class SharedLoginLimit : public LoginLimit {
public:
    SharedLoginLimit(SharedLoginLog& log, LoginLimits limits);

    // Each throws StoreError when the database can't answer: the login then
    // fails as a whole (503), never goes ahead uncounted.
    std::chrono::seconds WaitBefore(std::string_view name, std::string_view client,
                                    TimePoint now) override;
    void Failed(std::string_view name, std::string_view client, TimePoint now) override;
    void Succeeded(std::string_view name, std::string_view client) override;

private:
    SharedLoginLog& log_;
    LoginLimits limits_;
};

}  // namespace jokeserver
