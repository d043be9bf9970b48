/*
 * Checks how file system paths travel through JSON without losing bytes. NativePathV1 holds an
 * encoding name and base64 text, and StoredPath holds either plain text or that form. Reading the
 * JSON and turning the result into a path are separate steps: a codec can accept a value that
 * to_path then refuses. The codec tests also compare two reading roads, command and worker, which
 * differ in the ways they let the encoding be named.
 */
#include <gtest/gtest.h>

#include "wordmere/base/base64.hpp"
#include "wordmere/contracts/wire/native_path.hpp"
#include "wordmere/contracts/wire/records.hpp"

namespace wordmere::contracts::wire {
namespace {

// The failure message of a read, or "<ok>".
template <typename R>
std::string failure_of(const R& read) {
    // Works for any result type with has_value and an error that has a message.
    return read.has_value() ? std::string("<ok>") : read.error().message;
}

// Reads from a parsed JSON value, not from buffered content; the difference matters for encodings
// given by index, which are refused here.
json::Read<NativePathV1> read_native(std::string_view text) {
    return json::from_value<NativePathV1>(json::Value::parse(text));
}
json::Read<StoredPath> read_stored(std::string_view text) {
    return json::from_value<StoredPath>(json::Value::parse(text));
}

// The short inputs cover base64 padding: "ab" needs one "=", "abc" needs none, and the empty path
// gives empty text.
TEST(NativePath, RoundTripsLinuxPathBytesThatAreNotUtf8) {
    for (const std::string& raw :
         {std::string("/home/u/словарь.dsl"), std::string("/tmp/\xff\x80name"),
          std::string("relative/a b"), std::string("ab"), std::string("abc"), std::string("")}) {
        const auto native = NativePathV1::from_path(std::filesystem::path(raw));
        EXPECT_EQ(native.encoding, NativePathEncoding::unix_bytes);
        EXPECT_EQ(native.value, base::base64_encode(raw));
        const auto back = NativePathV1::to_path(native);
        ASSERT_TRUE(back.has_value()) << raw;
        // Compared as native bytes, because \xff and \x80 are not valid UTF-8.
        EXPECT_EQ(back->native(), raw);
    }
}

TEST(NativePath, RefusesWhatCannotBeThisPlatformsPath) {
    // Strings with a zero byte are built with an explicit length, or they would stop at the zero:
    // 6 + 1 + 11 = 18 for the longer path. In the stray bits case "b" stands for 27, binary
    // 011011; before "==" only its top two bits carry data, and the other four, 1011, would have
    // to be zero.
    const NativePathV1 cases[] = {
        {NativePathEncoding::windows_utf16, base::base64_encode(std::string("a\0b\0", 4))},
        {NativePathEncoding::windows_utf16, ""},
        {NativePathEncoding::unix_bytes, "L3RtcA"},      // padding missing
        {NativePathEncoding::unix_bytes, "L3RtcA==="},   // padding too long
        {NativePathEncoding::unix_bytes, "L3Rt\ncA=="},  // line break
        {NativePathEncoding::unix_bytes, "L3Rtcb=="},    // stray bits
        {NativePathEncoding::unix_bytes,
         base::base64_encode(std::string("/tmp/a\0/etc/passwd", 18))},
        {NativePathEncoding::unix_bytes, base::base64_encode(std::string("\0", 1))},
    };
    for (const auto& native : cases) {
        const auto path = NativePathV1::to_path(native);
        ASSERT_FALSE(path.has_value()) << native.value;
        // One error covers every reason, from a foreign encoding to bad base64 or a zero byte.
        EXPECT_EQ(path.error().to_text(),
                  "invalid_native_path: Нативный путь повреждён или принадлежит другой платформе");
    }
}

TEST(StoredPath, TakesPlainTextOrTheNativeForm) {
    EXPECT_EQ(StoredPath::to_path(StoredPath{std::string("/a/b")}).value(), "/a/b");
    // Plain text gets the same zero byte check as the native form.
    EXPECT_FALSE(StoredPath::to_path(StoredPath{std::string("/a\0b", 4)}).has_value());
    // A JSON string could not carry the byte \xfe, so this path has to take the native form.
    const auto stored = StoredPath::from_path("/x/\xfe");
    ASSERT_TRUE(std::holds_alternative<NativePathV1>(stored.value));
    EXPECT_EQ(StoredPath::to_path(stored).value().native(), "/x/\xfe");
}

// Members may come in either order, an unknown one is skipped, and a two-element array works as
// well. The encoding may be a name or an object with that name and null.
TEST(NativePathCodec, FormsAndFailures) {
    const NativePathV1 dict{NativePathEncoding::unix_bytes, "L2RpY3Q="};
    EXPECT_EQ(*read_native(R"({"encoding":"unix_bytes","value":"L2RpY3Q="})"), dict);
    EXPECT_EQ(*read_native(R"({"value":"L2RpY3Q=","encoding":"unix_bytes","x":1})"), dict);
    EXPECT_EQ(*read_native(R"(["unix_bytes","L2RpY3Q="])"), dict);
    EXPECT_EQ(read_native(R"({"encoding":{"windows_utf16":null},"value":""})")->encoding,
              NativePathEncoding::windows_utf16);
    // A short array reports its actual length under the type's name, while one that is too long
    // gets the general message about fewer elements.
    const std::pair<const char*, const char*> failures[] = {
        {R"(["unix_bytes"])", "invalid length 1, expected adjacently tagged enum NativePathV1"},
        {R"([])", "invalid length 0, expected adjacently tagged enum NativePathV1"},
        {R"(["unix_bytes","","x"])", "invalid length 3, expected fewer elements in array"},
        {R"({"encoding":"unix_bytes"})", "missing field `value`"},
        {R"({"value":"x"})", "missing field `encoding`"},
        {R"({"encoding":"utf8","value":"x"})",
         "unknown variant `utf8`, expected `unix_bytes` or `windows_utf16`"},
        {R"({"encoding":"unix_bytes","value":5})", "invalid type: integer `5`, expected a string"},
        {R"("/dict")",
         R"(invalid type: string "/dict", expected adjacently tagged enum NativePathV1)"},
    };
    for (const auto& [text, message] : failures)
        EXPECT_EQ(failure_of(read_native(text)), message) << text;
}

TEST(NativePathCodec, LinuxConversionRoundTrips) {
    const std::filesystem::path dict("/dict");
    const auto native = NativePathV1::from_path(dict);
    std::string text;
    json::Writer w(text);
    json::Codec<NativePathV1>::write(w, native);
    EXPECT_EQ(text, R"({"encoding":"unix_bytes","value":"L2RpY3Q="})");
    // Writing directly and going through a JSON value must give the same text.
    EXPECT_EQ(json::to_value(native).dump(), text);

    // Takes the whole route: path, JSON text, parsed value and back. \xFF is not UTF-8 and \x01 is
    // a control character, yet base64 carries both.
    const std::filesystem::path odd(std::string("/tmp/\xFF\x01name"));
    auto back =
        NativePathV1::to_path(*read_native(json::to_value(NativePathV1::from_path(odd)).dump()));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->native(), odd.native());

    for (const char* bad : {R"({"encoding":"windows_utf16","value":"QwA6AA=="})",
                            R"({"encoding":"unix_bytes","value":"L2RpY3Q"})",
                            R"({"encoding":"unix_bytes","value":"L2F="})" /* stray bits */,
                            R"({"encoding":"unix_bytes","value":"L2EAYg=="})" /* NUL */}) {
        // The read is dereferenced at once, so each of these must pass the codec and fail only in
        // to_path.
        auto path = NativePathV1::to_path(*read_native(bad));
        ASSERT_FALSE(path.has_value()) << bad;
        EXPECT_EQ(path.error().code, model::code::invalid_native_path);
    }
}

// There is no tag to choose by: a string is plain text, and an object or array is tried as the
// native form.
TEST(StoredPathCodec, UntaggedAlternatives) {
    const auto plain = read_stored(R"("/w/staging/a.dsl")");
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(std::get<std::string>(plain->value), "/w/staging/a.dsl");
    const auto native = read_stored(R"({"encoding":"unix_bytes","value":"L2RpY3Q="})");
    ASSERT_TRUE(native.has_value());
    EXPECT_TRUE(std::holds_alternative<NativePathV1>(native->value));
    // Inside a stored path the array's tag may also be the variant's index.
    const auto indexed = read_stored(R"([0,"L2RpY3Q="])");
    ASSERT_TRUE(indexed.has_value());
    EXPECT_EQ(std::get<NativePathV1>(indexed->value).encoding, NativePathEncoding::unix_bytes);
    // When neither form fits, one general message replaces the inner reason, even for a native
    // object that merely lacks its value. Index 2 is past the two encodings.
    for (const char* bad : {R"({"encoding":"unix_bytes"})", "5", "null", R"([2,"x"])"}) {
        EXPECT_EQ(failure_of(read_stored(bad)),
                  "data did not match any variant of untagged enum StoredPath")
            << bad;
    }
    std::string text;
    json::Writer w(text);
    json::Codec<StoredPath>::write(w, *plain);
    // Plain text is written back as a bare string with nothing to mark which alternative it is.
    EXPECT_EQ(text, R"("/w/staging/a.dsl")");
}

// The two roads read the same shapes and differ only in how the encoding may be named; the
// differences show only from buffered content and in the array form.
TEST(NativePathCodec, RoadsDifferOnlyInHowTheEncodingIsNamed) {
    // The two flags say whether each road accepts the text.
    struct Case {
        const char* text;
        bool command;
        bool worker;
    };
    // A name works on both roads. An index in an array, or an empty object as the variant's
    // payload, works only on the command road; an object as the array's first element works only
    // on the worker road. An index in the object form and the out-of-range index 2 fail on both.
    const Case cases[] = {
        {R"(["unix_bytes","YQ=="])", true, true},
        {R"({"encoding":{"unix_bytes":null},"value":"YQ=="})", true, true},
        {R"([0,"YQ=="])", true, false},
        {R"([1,"YQ=="])", true, false},
        {R"({"encoding":{"unix_bytes":{}},"value":"YQ=="})", true, false},
        {R"([{"unix_bytes":null},"YQ=="])", false, true},
        {R"({"encoding":0,"value":"YQ=="})", false, false},
        {R"([2,"YQ=="])", false, false},
    };
    // The codec object is passed only so that its type C can be deduced; the result says whether
    // the read succeeded.
    const auto reads = []<typename C>(C, const json::Content& content) {
        json::ContentReader r(content);
        NativePathV1 out;
        return C::read(r, out);
    };
    for (const auto& c : cases) {
        const auto content = json::Content::from_value(json::Value::parse(c.text));
        EXPECT_EQ(reads(NativePathCodec<PathRoad::command>{}, content), c.command) << c.text;
        EXPECT_EQ(reads(WorkerNativePathCodec{}, content), c.worker) << c.text;
    }
    // From a JSON value an index is no encoding on either road.
    EXPECT_EQ(failure_of(read_native(R"([0,"YQ=="])")),
              "invalid type: integer `0`, expected variant identifier");
    // The worker codec reports a short array in the same words that read_native gives for the same
    // text.
    const json::Value short_array = json::Value::parse(R"(["unix_bytes"])");
    json::ValueReader r(short_array);
    NativePathV1 out;
    EXPECT_FALSE(WorkerNativePathCodec::read(r, out));
    EXPECT_EQ(r.take_message(), "invalid length 1, expected adjacently tagged enum NativePathV1");
}

// A worker's record line reads the same whichever of "type" and "body" comes first, so a path
// inside a buffered body keeps the worker's rule.
TEST(NativePathCodec, WorkerRecordsKeepTheirRuleInsideABufferedBody) {
    // Builds one record line around the given path JSON, with "body" before or after "type".
    const auto line = [](const char* path, bool body_first) {
        const std::string body =
            std::string(R"("body":[{"path":)") + path + R"(,"sha256":"s","bytes":1}])";
        const std::string type = R"("type":"prepared_sources")";
        return "{" + (body_first ? body + "," + type : type + "," + body) + "}";
    };
    // With the body first, its type is not yet known and it has to be buffered, which is where an
    // index could slip through. Both orders must therefore accept the name and refuse both the
    // index and the empty object payload.
    for (const bool body_first : {false, true}) {
        EXPECT_TRUE(ImportRecordV1::from_json_str(line(R"(["unix_bytes","L2E="])", body_first)))
            << body_first;
        EXPECT_FALSE(ImportRecordV1::from_json_str(line(R"([0,"L2E="])", body_first)))
            << body_first;
        EXPECT_FALSE(ImportRecordV1::from_json_str(
            line(R"({"encoding":{"unix_bytes":{}},"value":"L2E="})", body_first)))
            << body_first;
    }
}

TEST(NativePath, DisplayTextIsLossyUtf8) {
    EXPECT_EQ(path_display_text("/tmp/словарь"), "/tmp/словарь");
    // Each invalid byte becomes its own U+FFFD, so \xff\x80 gives two.
    EXPECT_EQ(path_display_text("/tmp/\xff\x80x"), "/tmp/\xEF\xBF\xBD\xEF\xBF\xBDx");
    // These three bytes would encode a surrogate, which UTF-8 forbids, so they give three
    // replacement characters rather than one.
    EXPECT_EQ(path_display_text("\xed\xa0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace wordmere::contracts::wire
