// The login limit: free failures, then a delay that doubles up to a ceiling,
// per name and per client alike; never a lock-out for good. The same cases
// for the counter in memory and the one in a PostgreSQL database that
// several servers share.
#include <gtest/gtest.h>

#include <future>

#include "PostgresTestServer.h"
#include "server/admin/memory_login_limit.h"
#include "server/admin/shared_login_limit.h"
#include "server/store/postgres_store.h"

namespace jokeserver {
namespace {

using std::chrono::seconds;

const TimePoint kStart = TimePoint(std::chrono::hours(24 * 20000));

LoginLimits Limits() {
    LoginLimits limits;
    limits.freeFailures = 3;
    limits.firstDelay = seconds(1);
    limits.maxDelay = seconds(8);
    limits.forgetAfter = seconds(600);
    limits.maxTracked = 1000;
    return limits;
}

TEST(LoginLimitRule, DelaysDoubleAfterTheFreeFailuresUpToTheCeiling) {
    // The delay after each count of failures, the free ones none; a count
    // far past the ceiling must not overflow into a short delay.
    const std::pair<unsigned, int> expected[] = {{0, 0}, {1, 0}, {3, 0}, {4, 1},  {5, 2},
                                                 {6, 4}, {7, 8}, {8, 8}, {40, 8}, {4000000000u, 8}};
    for (auto [failures, delay] : expected) {
        EXPECT_EQ(DelayAfterFailures(failures, Limits()), seconds(delay)) << failures;
    }
    EXPECT_EQ(WaitLeft(4, kStart, kStart + std::chrono::milliseconds(1), Limits()), seconds(1))
        << "rounded up";
    EXPECT_EQ(WaitLeft(8, kStart, kStart + seconds(8), Limits()), seconds(0));
}

TEST(LoginLimitRule, KeysHaveOneSizeWhateverIsSentAsAName) {
    LoginKeys small = LoginKeysOf("小明", "192.0.2.1");
    LoginKeys large = LoginKeysOf(std::string(60000, '\xff'), "192.0.2.1");
    EXPECT_EQ(small.name.size(), 64u);
    EXPECT_EQ(large.name.size(), 64u);
    EXPECT_NE(small.name, large.name);
    EXPECT_EQ(small.client, large.client);
    EXPECT_NE(LoginKeysOf("x", "y").name, LoginKeysOf("y", "x").client)
        << "a name and a client of the same text count apart";
}

enum class Counter { Memory, Postgres };

class LoginLimitTest : public testing::TestWithParam<Counter> {
protected:
    void SetUp() override {
        if (GetParam() == Counter::Postgres) {
            postgres_ = testsupport::SharedPostgres();
            if (!postgres_) GTEST_SKIP() << "PostgreSQL server programs are not installed";
            database_ = postgres_->CreateDatabase();
        }
    }
    void TearDown() override {
        if (stopped_) postgres_->Start();
    }

    // A counter; on PostgreSQL each is another server on the same database.
    LoginLimit& Limit(LoginLimits limits = Limits()) {
        if (GetParam() == Counter::Memory) {
            limits_.push_back(std::make_unique<MemoryLoginLimit>(limits));
        } else {
            stores_.push_back(std::make_unique<PostgresStore>(postgres_->Uri(database_)));
            limits_.push_back(std::make_unique<SharedLoginLimit>(*stores_.back(), limits));
        }
        return *limits_.back();
    }

    testsupport::PostgresTestServer* postgres_ = nullptr;
    std::string database_;
    bool stopped_ = false;
    std::vector<std::unique_ptr<PostgresStore>> stores_;
    std::vector<std::unique_ptr<LoginLimit>> limits_;
};

// The cases of the counter several servers share alone.
class SharedLoginLimitTest : public LoginLimitTest {};

TEST_P(LoginLimitTest, DelaysDoubleAfterTheFreeFailuresUpToTheCeiling) {
    LoginLimit& limiter = Limit();
    TimePoint now = kStart;
    // The delay each failure leaves, the free ones none.
    const int expected[] = {0, 0, 0, 1, 2, 4, 8, 8, 8};
    for (int delay : expected) {
        ASSERT_EQ(limiter.WaitBefore("小明", "192.0.2.1", now), seconds(0));
        limiter.Failed("小明", "192.0.2.1", now);
        EXPECT_EQ(limiter.WaitBefore("小明", "192.0.2.1", now), seconds(delay));
        now += seconds(delay);  // waits exactly as long as told, then tries again
    }
}

struct CountedCase {
    const char* name;
    const char* otherName;
    const char* otherClient;
    bool delayed;
};

class CountedApart : public testing::TestWithParam<CountedCase> {};

// Failures of one name from one client: who else waits.
TEST_P(CountedApart, EachNameAndEachClientCountsItsOwnFailures) {
    const CountedCase& c = GetParam();
    MemoryLoginLimit limiter(Limits());
    for (int i = 0; i < 4; ++i) limiter.Failed("小明", "192.0.2.1", kStart);
    EXPECT_EQ(limiter.WaitBefore(c.otherName, c.otherClient, kStart) > seconds(0), c.delayed)
        << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    LoginLimit, CountedApart,
    testing::Values(CountedCase{"same name, other client", "小明", "198.51.100.9", true},
                    CountedCase{"other name, same client", "amy", "192.0.2.1", true},
                    CountedCase{"other name, other client", "amy", "198.51.100.9", false}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& c : name) {
            if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return name;
    });

TEST_P(LoginLimitTest, ASuccessAndTimeForgetTheFailures) {
    LoginLimit& limiter = Limit();
    for (int i = 0; i < 6; ++i) limiter.Failed("小明", "192.0.2.1", kStart);
    EXPECT_GT(limiter.WaitBefore("小明", "192.0.2.1", kStart), seconds(0));
    limiter.Succeeded("小明", "192.0.2.1");
    EXPECT_EQ(limiter.WaitBefore("小明", "192.0.2.1", kStart), seconds(0));

    for (int i = 0; i < 4; ++i) limiter.Failed("amy", "192.0.2.2", kStart);
    limiter.Failed("amy", "192.0.2.2", kStart + seconds(600));
    EXPECT_EQ(limiter.WaitBefore("amy", "192.0.2.2", kStart + seconds(600)), seconds(0))
        << "a failure long after the last counts as the first";
}

// Behind the balancer: the failures on every server add up.
TEST_P(SharedLoginLimitTest, FailuresOnEveryServerCountTogether) {
    LoginLimit& first = Limit();
    LoginLimit& second = Limit();
    for (int i = 0; i < 2; ++i) first.Failed("小明", "192.0.2.1", kStart);
    second.Failed("小明", "192.0.2.1", kStart);
    EXPECT_EQ(first.WaitBefore("小明", "192.0.2.1", kStart), seconds(0)) << "three are free";
    second.Failed("小明", "198.51.100.1", kStart);
    EXPECT_EQ(first.WaitBefore("小明", "203.0.113.1", kStart), seconds(1))
        << "the name's fourth failure, on the other server";
    first.Succeeded("小明", "192.0.2.1");
    EXPECT_EQ(second.WaitBefore("小明", "203.0.113.1", kStart), seconds(0));
}

// Failures at one moment on several servers: none is lost to another's write.
TEST_P(SharedLoginLimitTest, FailuresAtTheSameMomentAllCount) {
    LoginLimits limits = Limits();
    limits.freeFailures = 40;  // the 41st failure is the first with a delay
    std::vector<LoginLimit*> servers;
    for (int i = 0; i < 4; ++i) servers.push_back(&Limit(limits));
    std::promise<void> go;
    std::shared_future<void> start = go.get_future().share();
    std::vector<std::future<void>> guessers;
    for (int i = 0; i < 8; ++i) {
        guessers.push_back(std::async(std::launch::async, [&, i] {
            start.wait();
            for (int failure = 0; failure < 5; ++failure) {
                servers[i % servers.size()]->Failed("小明", "192.0.2." + std::to_string(i), kStart);
            }
        }));
    }
    go.set_value();
    for (auto& guesser : guessers) guesser.get();
    EXPECT_EQ(servers[0]->WaitBefore("小明", "198.51.100.1", kStart), seconds(0))
        << "40 failures, all free";
    servers[1]->Failed("小明", "198.51.100.1", kStart);
    EXPECT_EQ(servers[0]->WaitBefore("小明", "198.51.100.1", kStart), seconds(1));
}

TEST_P(LoginLimitTest, AFloodOfMadeUpNamesStaysWithinTheBound) {
    LoginLimits limits = Limits();
    limits.maxTracked = 100;
    LoginLimit& limiter = Limit(limits);
    for (int i = 0; i < 1000; ++i) {
        limiter.Failed("name" + std::to_string(i), "192.0.2." + std::to_string(i % 250),
                       kStart + seconds(i));
    }
    // The newest are still counted.
    const TimePoint last = kStart + seconds(999);
    for (int i = 0; i < 3; ++i) limiter.Failed("name999", "198.51.100.1", last);
    EXPECT_GT(limiter.WaitBefore("name999", "203.0.113.1", last), seconds(0));
    if (GetParam() == Counter::Postgres) {
        // The bound plus what came since the last pruning, a minute ago at most.
        EXPECT_LE(std::stoi(postgres_->Query(database_, "SELECT count(*) FROM login_failures")),
                  100 + 2 * 60 + 2);
    }
}

TEST_P(SharedLoginLimitTest, CountsForgottenByTimeAreDeleted) {
    LoginLimit& limiter = Limit();
    for (int i = 0; i < 20; ++i) limiter.Failed("name" + std::to_string(i), "192.0.2.1", kStart);
    limiter.Failed("late", "198.51.100.1", kStart + seconds(600));
    EXPECT_EQ(postgres_->Query(database_, "SELECT count(*) FROM login_failures"), "2")
        << "the late name and client alone";
}

// A database that can't count must not let guesses through uncounted.
TEST_P(SharedLoginLimitTest, ACounterWithoutItsDatabaseRefusesRatherThanAllows) {
    LoginLimit& limiter = Limit();
    postgres_->Stop();
    stopped_ = true;
    EXPECT_THROW(limiter.WaitBefore("小明", "192.0.2.1", kStart), StoreError);
    EXPECT_THROW(limiter.Failed("小明", "192.0.2.1", kStart), StoreError);
    EXPECT_THROW(limiter.Succeeded("小明", "192.0.2.1"), StoreError);
}

std::string CounterName(const testing::TestParamInfo<Counter>& info) {
    return info.param == Counter::Memory ? "memory" : "postgres";
}

INSTANTIATE_TEST_SUITE_P(Counters, LoginLimitTest,
                         testing::Values(Counter::Memory, Counter::Postgres), CounterName);
INSTANTIATE_TEST_SUITE_P(Counters, SharedLoginLimitTest, testing::Values(Counter::Postgres),
                         CounterName);

}  // namespace
}  // namespace jokeserver
