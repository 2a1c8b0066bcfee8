// Ordering the versioned schema files.
#include <gtest/gtest.h>

#include <stdexcept>

#include "server/store/migrations.h"

namespace jokeserver {
namespace {

// Hands schema files to OrderMigrations out of order, checks the versions it reads from their
// names, and passes the result to PendingMigrations.
TEST(Migrations, OrdersByVersionAndSkipsApplied) {
    EmbeddedFile files[] = {{"002_more.sql", "B"}, {"001_create.sql", "A"}, {"010_late.sql", "C"}};
    auto ordered = OrderMigrations(files);
    ASSERT_EQ(ordered.size(), 3u);
    EXPECT_EQ(ordered[0].version, 1);
    EXPECT_EQ(ordered[2].version, 10);
    // Version 2 counts as applied, so of 1, 2 and 10 only 10 remains.
    auto pending = PendingMigrations(ordered, 2);
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].sql, "C");
}

TEST(Migrations, RefusesNamesWithoutVersionOrTwice) {
    EmbeddedFile unnumbered[] = {{"create.sql", ""}};
    EXPECT_THROW(OrderMigrations(unnumbered), std::invalid_argument);
    // Leading zeros do not tell versions apart: 001 and 1 are both version 1.
    EmbeddedFile twice[] = {{"001_a.sql", ""}, {"1_b.sql", ""}};
    EXPECT_THROW(OrderMigrations(twice), std::invalid_argument);
}

TEST(Migrations, EmbeddedSchemaStartsAtOne) {
    auto ordered = OrderMigrations(SchemaFiles());
    ASSERT_FALSE(ordered.empty());
    EXPECT_EQ(ordered[0].version, 1);
}

}  // namespace
}  // namespace jokeserver
