/*
 * Pins down the text rules of the package format by tables of inputs and exact outputs: resource
 * keys and their folded form, MIME types, and identity keys. A last test hashes real files, and it
 * alone needs a temporary folder.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "wordmere/storage/package_format.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"

namespace wordmere::storage {
namespace {

using testing::TempFolder;
using testing::write_file;

TEST(CanonicalResourceKey, Table) {
    struct Case {
        std::string name;
        std::string key;  // "" for a refusal
    };
    // Both slashes become backslashes and a missing leading one is added, while letter case is
    // kept: "sub/x.wav" gives "\\sub\\x.wav". Refused are a leading "/", empty, "." and ".."
    // segments, a colon, invalid UTF-8 and control characters, among them U+0080 to U+009F, which
    // take two bytes in UTF-8.
    const Case cases[] = {
        {"a.png", "\\a.png"},
        {"\\a.png", "\\a.png"},
        {"sub/x.wav", "\\sub\\x.wav"},
        {"sub\\x.wav", "\\sub\\x.wav"},
        {"\\sub/deep\\x", "\\sub\\deep\\x"},
        {"Img\\Cat.PNG", "\\Img\\Cat.PNG"},
        {"звук/Слово.mp3", "\\звук\\Слово.mp3"},
        {"\\", ""},
        {"", ""},
        {"\\\\a.png", ""},
        {"/a.png", ""},
        {"c:x.png", ""},
        {"a/../b.png", ""},
        {"./b.png", ""},
        {"a//b.png", ""},
        {"dir/", ""},
        {"a\x7f.png", ""},
        {"a\xc2\x85.png", ""},
        {"a\xc2\x9f", ""},
        {std::string("a\0b", 3), ""},
        {"a\tb", ""},
        {"bad\xff", ""},
    };
    for (const auto& c : cases) {
        auto r = canonical_resource_key(c.name);
        // An empty key can mark a refusal because an accepted key has at least its leading
        // backslash.
        if (c.key.empty()) {
            ASSERT_FALSE(r.has_value()) << c.name;
            EXPECT_EQ(r.error().code, model::code::unsafe_resource_path);
            EXPECT_EQ(r.error().message, "Недопустимый путь ресурса");
        } else {
            ASSERT_TRUE(r.has_value()) << c.name;
            EXPECT_EQ(*r, c.key) << c.name;
        }
    }
    // U+00A0 (C2 A0) is an ordinary character.
    EXPECT_TRUE(canonical_resource_key("a\xc2\xa0.png").has_value());
}

TEST(FoldResourceKey, UnicodeCaseAndComposition) {
    // Full lower-case mappings, one code point at a time, between two NFC passes.
    struct Case {
        const char* name;
        const char* key;
        const char* folded;
    };
    // Mapping code points one by one is why a capital sigma at a word's end becomes the ordinary
    // small one: the mapping does not see its neighbours. Some literals are split before an "e"
    // because a hex escape takes in all hex digits that follow, so "\x9fe" would be read as one
    // escape.
    const Case cases[] = {
        {"ASCII", "\\Img\\Cat.PNG", "\\img\\cat.png"},
        {"Cyrillic", "\\СЛОВО.wav", "\\слово.wav"},
        {"dotted capital I becomes i and a combining dot", "\\\xc4\xb0.png", "\\i\xcc\x87.png"},
        {"i and a combining dot stays", "\\i\xcc\x87.png", "\\i\xcc\x87.png"},
        {"dotless i stays", "\\\xc4\xb1.png", "\\\xc4\xb1.png"},
        {"sharp s stays",
         "\\Stra\xc3\x9f"
         "e",
         "\\stra\xc3\x9f"
         "e"},
        {"capital sharp s becomes sharp s",
         "\\STRA\xe1\xba\x9e"
         "E",
         "\\stra\xc3\x9f"
         "e"},
        {"sigma at a word's end is no final sigma", "\\\xce\x9f\xce\xa3", "\\\xce\xbf\xcf\x83"},
        {"final sigma stays", "\\\xce\xbf\xcf\x82", "\\\xce\xbf\xcf\x82"},
        {"Kelvin sign becomes k", "\\\xe2\x84\xaa.png", "\\k.png"},
        {"NFD is composed", "\\Cafe\xcc\x81", "\\caf\xc3\xa9"},
        {"NFC capital is lowered", "\\CAF\xc3\x89", "\\caf\xc3\xa9"},
        {"NFD capital is lowered and composed", "\\CAFE\xcc\x81", "\\caf\xc3\xa9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fold_resource_key(c.key), c.folded) << c.name;
    }
}

// Only the part after the last dot counts, in any letter case: "a.tar.gz" is looked up as "gz",
// which has no type here. Without a dot the whole key is looked up, so "css" has a type and
// "\\sounds\\bell" falls back to the general one.
TEST(ResourceMimeType, Table) {
    const std::pair<std::string, std::string> cases[] = {
        {"\\a.png", "image/png"},
        {"\\a.PNG", "image/png"},
        {"\\a.jpg", "image/jpeg"},
        {"\\a.JpEg", "image/jpeg"},
        {"\\a.gif", "image/gif"},
        {"\\a.webp", "image/webp"},
        {"\\a.avif", "image/avif"},
        {"\\a.bmp", "image/bmp"},
        {"\\a.svg", "image/svg+xml"},
        {"\\a.wav", "audio/wav"},
        {"\\a.mp3", "audio/mpeg"},
        {"\\a.ogg", "audio/ogg"},
        {"\\a.opus", "audio/ogg"},
        {"\\a.spx", "audio/ogg"},
        {"\\a.m4a", "audio/mp4"},
        {"\\a.aac", "audio/aac"},
        {"\\a.flac", "audio/flac"},
        {"\\a.css", "text/css"},
        {"\\a.tar.gz", "application/octet-stream"},
        {"\\sounds\\bell", "application/octet-stream"},
        {"css", "text/css"},
        {"\\a.png.exe", "application/octet-stream"},
    };
    for (const auto& [key, mime] : cases)
        EXPECT_EQ(resource_mime_type(key), mime) << key;
}

TEST(IdentityKey, TextAndKey) {
    const std::vector<std::string> words = {"a \"b\"", "\\", "\n\x01", "/ё"};
    // The text is compact JSON: the array of words, then the second argument or null. Slashes and
    // letters outside ASCII stay as they are. Since the key is a hash of these bytes, an added
    // space or another way of escaping would change the keys.
    EXPECT_EQ(identity_text(words, std::nullopt),
              "[[\"a \\\"b\\\"\",\"\\\\\",\"\\n\\u0001\",\"/ё\"],null]");
    EXPECT_EQ(identity_text({}, std::nullopt), "[[],null]");
    EXPECT_EQ(identity_text(std::vector<std::string>{"x"}, std::string_view("abc")),
              "[[\"x\"],\"abc\"]");
    // echo -n '[["word"],null]' | sha256sum
    const auto top = identity_key(std::vector<std::string>{"word"}, std::nullopt).value();
    EXPECT_EQ(top, "d9766e34b5ba5585cfcbf2110872c23058b82975cda67028bbd79ab659149957");
    EXPECT_EQ(top, identity_key(std::vector<std::string>{"word"}, std::nullopt).value());
    // The second argument is part of the hashed text, so the same words give different keys under
    // different ones.
    EXPECT_NE(identity_key(std::vector<std::string>{"x"}, std::string_view(top)).value(),
              identity_key(std::vector<std::string>{"x"}, std::string_view("other")).value());
    EXPECT_EQ(top.size(), 64u);
}

TEST(FileDigest, HashesCancelsAndRefusesNonRegularFiles) {
    TempFolder dir;
    write_file(dir / "empty", "");
    EXPECT_EQ(file_sha256_hex(dir / "empty").value(),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    write_file(dir / "abc", "abc");
    EXPECT_EQ(file_sha256_hex(dir / "abc").value(),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Cancelled before the call, so the token has to be looked at even for a file of three bytes.
    CancelToken token;
    token.cancel();
    EXPECT_EQ(file_sha256_hex_cancellable(dir / "abc", &token).error().code,
              model::code::cancelled);
    EXPECT_EQ(file_sha256_hex(dir / "missing").error().code, model::code::file_not_found);
    // Opening a FIFO for reading normally waits for a writer, and there is none here. The call
    // must refuse it without blocking, or this test would hang.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(file_sha256_hex(dir / "fifo").error().code, model::code::io_error);
    EXPECT_EQ(file_sha256_hex(dir.path()).error().code, model::code::io_error);
}

}  // namespace
}  // namespace wordmere::storage
