#include <gtest/gtest.h>

#include "wordmere/base/base64.hpp"

namespace wordmere::base {
namespace {

TEST(Base64Canonical, EncodesTheRfcVectors) {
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

TEST(Base64Canonical, RoundTripsEveryByteValue) {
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

TEST(Base64Canonical, RefusesNonCanonicalText) {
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

TEST(Base64Canonical, DecodesIntoABufferWithoutAllocating) {
    std::byte out[4]{};
    EXPECT_EQ(base64_decode_into("ADQAAA==", out), std::optional<std::size_t>(4));
    EXPECT_EQ(out[1], std::byte{0x34});
    // A longer result gives its whole length and fills what fits.
    std::byte two[2]{};
    EXPECT_EQ(base64_decode_into("Zm9vYg==", two), std::optional<std::size_t>(4));
    EXPECT_EQ(two[0], std::byte{'f'});
    EXPECT_EQ(two[1], std::byte{'o'});
    EXPECT_FALSE(base64_decode_into("Zh==", out).has_value());
}

}  // namespace
}  // namespace wordmere::base
