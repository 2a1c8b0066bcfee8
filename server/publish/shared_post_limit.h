// The post limit counted in the database every instance shares, so a client
// can't post more by reaching another instance behind the load balancer.
#pragma once

#include "server/publish/post_limit.h"
#include "server/store/shared_post_log.h"

namespace jokeserver {

class SharedPostLimit : public PostLimit {
public:
    SharedPostLimit(SharedPostLog& log, PostLimitSettings settings);

    // Throws StoreError when the database can't count the post.
    std::optional<std::chrono::seconds> TryCharge(const std::string& key, TimePoint now) override;

private:
    SharedPostLog& log_;
    PostLimitSettings settings_;
};

}  // namespace jokeserver
