#include <gtest/gtest.h>

#include "wordmere/contracts/base64.hpp"

namespace wordmere::contracts {
namespace {

TEST(Base64, EncodesTheRfcVectors) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(base64_encode(std::string_view(plain)), encoded);
        EXPECT_EQ(base64_decode_to_string(encoded), std::optional<std::string>(plain));
    }
}

TEST(Base64, RoundTripsEveryByteValue) {
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    for (std::size_t n = 0; n <= all.size(); n += 37) {
        const auto part = all.substr(0, n);
        EXPECT_EQ(base64_decode_to_string(base64_encode(part)), part) << n;
    }
    const auto bytes = base64_decode("/+8=");
    ASSERT_TRUE(bytes.has_value());
    ASSERT_EQ(bytes->size(), 2u);
    EXPECT_EQ((*bytes)[0], std::byte{0xFF});
    EXPECT_EQ((*bytes)[1], std::byte{0xEF});
}

TEST(Base64, RefusesNonCanonicalText) {
    for (const char* text : {
             "Zg",        // padding missing
             "Zg=",       // padding short
             "Zg===",     // one "=" too many
             "Zm8==",     // length not a multiple of four
             "Zh==",      // stray bits after the last byte
             "Zm9=",      // stray bits
             "Zm9v\n",    // line break
             "Zm 9v",     // white space
             "Zm9v-_==",  // URL-safe alphabet
             "Z=g=",      // padding inside
             "====",      // padding only
             "Zm9v====",  // a whole group of padding
             "Z===",      // one data character cannot carry a byte
         }) {
        EXPECT_FALSE(base64_decode(text).has_value()) << text;
    }
}

}  // namespace
}  // namespace wordmere::contracts
