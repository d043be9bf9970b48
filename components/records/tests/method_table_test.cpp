/*
 * Walks the table of module methods to check that names are unique and flags sit only on the
 * expected methods, then looks up single names.
 */
#include <gtest/gtest.h>

#include <set>

#include "wordmere/records/method_table.hpp"

namespace wordmere::records {
namespace {

TEST(MethodTable, NamesAreUniqueAndTimingIsMeasuredOnlyWhereListed) {
    std::set<std::string_view> names;
    for (const auto& m : module_methods()) {
        EXPECT_TRUE(names.insert(m.name).second) << m.name;
        EXPECT_EQ(m.measured, m.name == "list_dictionaries" || m.name == "search_entries");
        EXPECT_EQ(m.size_exempt, m.name == "open_entry");
    }
    // Adding or removing a method means changing this count too.
    EXPECT_EQ(names.size(), 36u);
    EXPECT_EQ(find_method("choose_export_folder")->in_module_call, true);
    EXPECT_EQ(find_method("nope"), nullptr);
}

}  // namespace
}  // namespace wordmere::records
