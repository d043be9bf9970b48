// The URL rules that links and file URLs of import sources go through, held to a table made once
// with a browser engine's URL parser (inputs of http, https and file URLs, and texts that are no
// URL at all, each with its serialization or null).
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "wordmere/base/url.hpp"

namespace wordmere::sources {
namespace {

TEST(UrlVectors, SerializeAsTheReferenceParserDoes) {
    std::ifstream in(std::string(WORDMERE_TEST_FIXTURES) + "/url_vectors.json");
    ASSERT_TRUE(in);
    const auto vectors = nlohmann::json::parse(in);
    ASSERT_GT(vectors.size(), 50u);
    for (const auto& vector : vectors) {
        const std::string input = vector["input"];
        SCOPED_TRACE(input);
        const auto url = base::parse_url(input);
        if (vector["href"].is_null()) {
            EXPECT_FALSE(url) << "gave " << url->href();
        } else {
            ASSERT_TRUE(url);
            EXPECT_EQ(url->href(), vector["href"].get<std::string>());
        }
    }
}

}  // namespace
}  // namespace wordmere::sources
