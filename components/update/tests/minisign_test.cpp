#include "wordmere/update/minisign.hpp"

#include <gtest/gtest.h>

#include "update_test_support.hpp"

namespace wordmere::update {
namespace {

using testing::bytes_of;

// Replaces the base64 line `index` (0-based) of a signature file.
std::string with_line(const std::string& file, std::size_t index, const std::string& line) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < file.size()) {
        const auto end = file.find('\n', start);
        lines.push_back(file.substr(start, end - start));
        start = end == std::string::npos ? file.size() : end + 1;
    }
    lines.at(index) = line;
    std::string out;
    for (const auto& l : lines)
        out += l + "\n";
    return out;
}

std::string line_of(const std::string& file, std::size_t index) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i)
        start = file.find('\n', start) + 1;
    return file.substr(start, file.find('\n', start) - start);
}

TEST(Minisign, SignaturesMadeByMinisign) {
    const testing::MinisignKeys keys;
    const testing::MinisignKeys others;
    const auto key = MinisignPublicKey::from_base64_file(keys.public_base64());
    ASSERT_TRUE(key) << key.error().to_text();
    const std::string data = "the installer";
    const std::string good = keys.sign(data);

    struct Case {
        const char* name;
        std::string signature;
        std::string data;
        std::optional<MinisignFailure> failure;
    };
    const std::string other_comment = keys.sign(data, false, "another comment");
    const std::string trusted_changed = with_line(good, 2, "trusted comment: changed");
    const std::vector<Case> cases = {
        {"good", good, data, std::nullopt},
        {"good without the last newline", good.substr(0, good.size() - 1), data, std::nullopt},
        {"file changed", good, data + "!", MinisignFailure::bad_signature},
        {"trusted comment changed", trusted_changed, data, MinisignFailure::bad_trusted_comment},
        {"global signature of another comment", with_line(good, 3, line_of(other_comment, 3)), data,
         MinisignFailure::bad_trusted_comment},
        {"other key id", others.sign(data), data, MinisignFailure::other_key},
        {"legacy form", keys.sign(data, true), data, MinisignFailure::legacy_algorithm},
        {"broken base64", with_line(good, 1, "RUQ*broken"), data, MinisignFailure::malformed},
        {"no trusted comment line", with_line(good, 2, "comment: x"), data,
         MinisignFailure::malformed},
        {"empty", "", data, MinisignFailure::malformed},
    };
    for (const auto& c : cases) {
        const auto got = verify_minisign(*key, c.signature, bytes_of(c.data));
        if (!c.failure) {
            EXPECT_TRUE(got) << c.name;
        } else {
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(got.error(), *c.failure) << c.name;
        }
    }
}

TEST(Minisign, PublicKeyFiles) {
    const testing::MinisignKeys keys;
    const auto file = keys.public_file();
    EXPECT_TRUE(MinisignPublicKey::from_file(file));
    for (const std::string& bad :
         {std::string(), std::string("not a key"), file.substr(file.find('\n') + 1),
          file + "extra\n", std::string("untrusted comment: x\nYWJj\n")}) {
        const auto got = MinisignPublicKey::from_file(bad);
        ASSERT_FALSE(got) << bad;
        EXPECT_EQ(got.error().code, model::code::updater_key_invalid);
    }
    EXPECT_FALSE(MinisignPublicKey::from_base64_file("not base64!"));
}

}  // namespace
}  // namespace wordmere::update
