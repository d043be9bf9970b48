#pragma once

// A tampering the structure checks must catch: two indexes' b-trees swapped in the schema, so
// that each is sound on its own and neither matches the rows it stands for.

#include <gtest/gtest.h>

#include <string>

#include "wordmere/storage/database.hpp"

namespace wordmere::storage::testing {

inline void swap_index_roots(DatabaseConnection& conn, const char* a, const char* b) {
    auto root = [&](const char* name) {
        auto st = conn.prepare("SELECT rootpage FROM sqlite_schema WHERE name=?1");
        return st
            ->query_row([](const Row& row) { return sqlite_row_get_int(row, 0); },
                        std::string(name))
            .value();
    };
    const auto root_a = root(a);
    const auto root_b = root(b);
    ASSERT_TRUE(conn.execute_batch("PRAGMA writable_schema=ON;").has_value());
    ASSERT_TRUE(
        conn.execute("UPDATE sqlite_schema SET rootpage=?1 WHERE name=?2", root_b, std::string(a))
            .has_value());
    ASSERT_TRUE(
        conn.execute("UPDATE sqlite_schema SET rootpage=?1 WHERE name=?2", root_a, std::string(b))
            .has_value());
}

}  // namespace wordmere::storage::testing
