#include "wordmere/modules/ed25519.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "wordmere/base/hex.hpp"

namespace wordmere::modules {
namespace {

std::vector<std::byte> unhex(const std::string& text) {
    std::vector<std::byte> out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        out.push_back(static_cast<std::byte>(base::hex_digit_value(text[i]) * 16 +
                                             base::hex_digit_value(text[i + 1])));
    }
    return out;
}

TEST(Ed25519, TheVectorsVerifyAsTheySay) {
    std::ifstream in(std::string(WORDMERE_TEST_FIXTURES) + "/ed25519_vectors.json");
    ASSERT_TRUE(in);
    std::stringstream text;
    text << in.rdbuf();
    auto doc = nlohmann::json::parse(text.str());
    ASSERT_FALSE(doc["tests"].empty());
    for (const auto& t : doc["tests"]) {
        SCOPED_TRACE("tcId " + std::to_string(t["tcId"].get<int>()));
        auto msg = unhex(t["msg"].get<std::string>());
        const bool verified = ed25519_verify_strict(
            unhex(t["pk"].get<std::string>()),
            std::string_view(reinterpret_cast<const char*>(msg.data()), msg.size()),
            unhex(t["sig"].get<std::string>()));
        EXPECT_EQ(verified, t["result"] == "valid");
    }
}

TEST(Ed25519, PointsAreClassifiedByTheirEncoding) {
    struct Case {
        const char* name;
        const char* hex;
        PointCheck check;
    };
    const Case cases[] = {
        {"an ordinary key", "7d4d0e7f6153a69b6242b522abbee685fda4420f8834b108c3bdae369ef549fa",
         PointCheck::ok},
        {"the neutral point", "0100000000000000000000000000000000000000000000000000000000000000",
         PointCheck::small_order},
        {"order 4", "0000000000000000000000000000000000000000000000000000000000000000",
         PointCheck::small_order},
        {"order 4, negative x", "0000000000000000000000000000000000000000000000000000000000000080",
         PointCheck::small_order},
        {"order 8", "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
         PointCheck::small_order},
        {"order 8, the other", "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
         PointCheck::small_order},
        {"x = 0 marked negative",
         "0100000000000000000000000000000000000000000000000000000000000080",
         PointCheck::not_a_point},
        {"y = 2, off the curve", "0200000000000000000000000000000000000000000000000000000000000000",
         PointCheck::not_a_point},
        {"y = p", "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
         PointCheck::not_a_point},
        {"y = p + 1", "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
         PointCheck::not_a_point},
        {"too short", "0100", PointCheck::not_a_point},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(check_ed25519_point(unhex(c.hex)), c.check);
    }
}

}  // namespace
}  // namespace wordmere::modules
