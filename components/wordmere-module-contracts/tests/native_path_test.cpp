/*
 * Tests that paths survive the base64 form byte for byte, that unusable values are refused with
 * one error, and that display text replaces invalid UTF-8. Stored paths are tested in both their
 * plain and native forms.
 */
#include <gtest/gtest.h>

#include "wordmere/contracts/base64.hpp"
#include "wordmere/contracts/wire/native_path.hpp"

namespace wordmere::contracts::wire {
namespace {

TEST(NativePath, RoundTripsLinuxPathBytesThatAreNotUtf8) {
    // The samples include bytes that are not UTF-8, a relative path, lengths with and without
    // base64 padding, and the empty path.
    for (const std::string& raw :
         {std::string("/home/u/словарь.dsl"), std::string("/tmp/\xff\x80name"),
          std::string("relative/a b"), std::string("ab"), std::string("abc"), std::string("")}) {
        const auto native = NativePathV1::from_path(std::filesystem::path(raw));
        EXPECT_EQ(native.encoding, NativePathEncoding::unix_bytes);
        EXPECT_EQ(native.value, base64_encode(raw));
        const auto back = NativePathV1::to_path(native);
        ASSERT_TRUE(back.has_value()) << raw;
        EXPECT_EQ(back->native(), raw);
    }
}

TEST(NativePath, RefusesWhatCannotBeThisPlatformsPath) {
    // Strings holding NUL are given an explicit length, because the plain constructor would stop
    // at the first one. The empty Windows value shows that the encoding alone is enough to refuse;
    // the same empty value under unix_bytes would be the empty path.
    const NativePathV1 cases[] = {
        {NativePathEncoding::windows_utf16, base64_encode(std::string("a\0b\0", 4))},
        {NativePathEncoding::windows_utf16, ""},
        {NativePathEncoding::unix_bytes, "L3RtcA"},      // padding missing
        {NativePathEncoding::unix_bytes, "L3RtcA==="},   // padding too long
        {NativePathEncoding::unix_bytes, "L3Rt\ncA=="},  // line break
        {NativePathEncoding::unix_bytes, "L3Rtcb=="},    // stray bits
        {NativePathEncoding::unix_bytes, base64_encode(std::string("/tmp/a\0/etc/passwd", 18))},
        {NativePathEncoding::unix_bytes, base64_encode(std::string("\0", 1))},
    };
    for (const auto& native : cases) {
        const auto path = NativePathV1::to_path(native);
        ASSERT_FALSE(path.has_value()) << native.value;
        EXPECT_EQ(path.error().to_text(),
                  "invalid_native_path: Нативный путь повреждён или принадлежит другой платформе");
    }
}

TEST(StoredPath, TakesPlainTextOrTheNativeForm) {
    EXPECT_EQ(StoredPath::to_path(StoredPath{std::string("/a/b")}).value(), "/a/b");
    EXPECT_FALSE(StoredPath::to_path(StoredPath{std::string("/a\0b", 4)}).has_value());
    // The byte FE never occurs in UTF-8, so getting it back shows that the path was not treated as
    // text.
    const auto stored = StoredPath::from_path("/x/\xfe");
    ASSERT_TRUE(std::holds_alternative<NativePathV1>(stored.value));
    EXPECT_EQ(StoredPath::to_path(stored).value().native(), "/x/\xfe");
}

TEST(NativePath, DisplayTextIsLossyUtf8) {
    EXPECT_EQ(path_display_text("/tmp/словарь"), "/tmp/словарь");
    // FF and 80 each become their own U+FFFD, and the x after them is kept.
    EXPECT_EQ(path_display_text("/tmp/\xff\x80x"), "/tmp/\xEF\xBF\xBD\xEF\xBF\xBDx");
    // An encoded surrogate fails as a whole, then its two continuation bytes fail singly, hence
    // three replacements.
    EXPECT_EQ(path_display_text("\xed\xa0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace wordmere::contracts::wire
