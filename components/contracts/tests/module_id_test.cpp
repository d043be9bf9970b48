/*
 * Checks validate_module_id at the edges of its rules: accepted ids come back unchanged, and
 * refused ones all give the same error.
 */
#include <gtest/gtest.h>

#include "wordmere/contracts/module_id.hpp"

namespace wordmere::contracts {
namespace {

TEST(ModuleId, AcceptsReverseDomainNames) {
    // 62 + 1 + 65 = 128 characters, the longest id accepted. Hyphens may end a part or stand in
    // pairs.
    const std::string longest = std::string(62, 'a') + "." + std::string(65, 'b');
    ASSERT_EQ(longest.size(), 128u);
    for (const std::string& id :
         {std::string("a.b"), std::string("xq.fenowl.reader"), std::string("a-.b-"),
          std::string("a--b.c"), std::string("a1.b2-3"), longest}) {
        const auto checked = validate_module_id(id);
        ASSERT_TRUE(checked.has_value()) << id;
        EXPECT_EQ(*checked, id);
    }
}

TEST(ModuleId, RefusesEveryBrokenRule) {
    // One character over the limit: 63 + 1 + 65 = 129. The other ids break the rules on dots,
    // letter case, allowed characters and the first character of a part, which must be a letter.
    const std::string too_long = std::string(63, 'a') + "." + std::string(65, 'b');
    ASSERT_EQ(too_long.size(), 129u);
    for (const std::string& id :
         {std::string("ab"), std::string(".ab"), std::string("ab."), std::string("a..b"),
          std::string("A.b"), std::string("a_b.c"), std::string("a.1b"), std::string("1a.b"),
          std::string("a.-b"), std::string(""), std::string("."), std::string("a.b\xc3\xa9"),
          std::string("a.b c"), too_long}) {
        const auto checked = validate_module_id(id);
        ASSERT_FALSE(checked.has_value()) << id;
        EXPECT_EQ(checked.error().to_text(), "invalid_module_id: Некорректный ID модуля");
        // The error carries no details, so a caller cannot tell which rule was broken.
        EXPECT_FALSE(checked.error().retryable);
        EXPECT_TRUE(checked.error().details.is_null());
    }
}

}  // namespace
}  // namespace wordmere::contracts
