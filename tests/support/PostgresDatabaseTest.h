// A test with a database of its own on the tests' shared PostgreSQL server,
// skipped where the server programs are missing. A test that stops the server
// sets `stopped`, and the server is started again after it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "PostgresTestServer.h"

namespace testsupport {

class PostgresDatabaseTest : public testing::Test {
protected:
    void SetUp() override {
        postgres_ = SharedPostgres();
        if (!postgres_) GTEST_SKIP() << "PostgreSQL server programs are not installed";
        database_ = postgres_->CreateDatabase();
    }
    void TearDown() override {
        if (postgres_ && stopped_) postgres_->Start();
    }

    PostgresTestServer* postgres_ = nullptr;
    std::string database_;
    bool stopped_ = false;
};

}  // namespace testsupport
