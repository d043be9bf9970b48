/*
 * Checks how file paths travel through JSON: as records of an encoding and base64 text, as stored
 * paths that are either a plain string or such a record, and inside folder info and requests.
 * Reading a record and converting it to a file path are separate steps, so a record can be read
 * and still fail to convert. The conversion cases expect Linux behaviour.
 */
#include "test_support.hpp"

namespace wordmere::records {
namespace {

using testing::failure_of;
using testing::parse;
using testing::text_of;

// The codec is named apart from the result type because it is a separate class with a static read;
// T must be default-constructible, as the codec fills an existing object.
template <typename C, typename T>
json::Read<T> read_with(const Json& value) {
    json::ValueReader r(value);
    T out{};
    if (!C::read(r, out)) return std::unexpected(json::ReadError{r.take_message(), {}});
    return out;
}

json::Read<NativePathV1> read_native(std::string_view text) {
    return read_with<NativePathCodec, NativePathV1>(parse(text));
}
json::Read<StoredPath> read_stored(std::string_view text) {
    return read_with<StoredPathCodec, StoredPath>(parse(text));
}

TEST(NativePathCodec, FormsAndFailures) {
    const NativePathV1 dict{NativePathEncoding::unix_bytes, "L2RpY3Q="};
    EXPECT_EQ(*read_native(R"({"encoding":"unix_bytes","value":"L2RpY3Q="})"), dict);
    // Members may come in either order, and an unknown one is skipped.
    EXPECT_EQ(*read_native(R"({"value":"L2RpY3Q=","encoding":"unix_bytes","x":1})"), dict);
    EXPECT_EQ(*read_native(R"(["unix_bytes","L2RpY3Q="])"), dict);
    // The encoding may also be an object whose single key is the variant and whose value is null.
    // The empty value passes, since reading does not judge the path text.
    EXPECT_EQ(read_native(R"({"encoding":{"windows_utf16":null},"value":""})")->encoding,
              NativePathEncoding::windows_utf16);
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
    NativePathCodec::write(w, native);
    EXPECT_EQ(text, R"({"encoding":"unix_bytes","value":"L2RpY3Q="})");
    // The texts match only because the writer's order, encoding then value, is also the sorted
    // order of the keys.
    EXPECT_EQ(NativePathCodec::to_value(native).dump(), text);

    // The byte FF is not valid UTF-8, so this path could not travel as JSON text; base64 carries
    // its raw bytes, and the comparison is made on those.
    const std::filesystem::path odd(std::string("/tmp/\xFF\x01name"));
    auto back = NativePathV1::to_path(
        *read_native(NativePathCodec::to_value(NativePathV1::from_path(odd)).dump()));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->native(), odd.native());

    // These must all pass the codec, as its result is dereferenced; the conversion refuses them.
    // The second lacks its padding. In L2F= the F is 5, binary 000101, and its last two bits lie
    // beyond the two decoded bytes, so they would have to be zero.
    for (const char* bad : {R"({"encoding":"windows_utf16","value":"QwA6AA=="})",
                            R"({"encoding":"unix_bytes","value":"L2RpY3Q"})",
                            R"({"encoding":"unix_bytes","value":"L2F="})" /* stray bits */,
                            R"({"encoding":"unix_bytes","value":"L2EAYg=="})" /* NUL */}) {
        auto path = NativePathV1::to_path(*read_native(bad));
        ASSERT_FALSE(path.has_value()) << bad;
        EXPECT_EQ(path.error().code, "invalid_native_path");
    }
}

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
    // The reason an alternative failed, such as the missing value, is replaced by one general
    // message. Index 2 fails because there are two encodings, numbered from 0.
    for (const char* bad : {R"({"encoding":"unix_bytes"})", "5", "null", R"([2,"x"])"}) {
        EXPECT_EQ(failure_of(read_stored(bad)),
                  "data did not match any variant of untagged enum StoredPath")
            << bad;
    }
    std::string text;
    json::Writer w(text);
    StoredPathCodec::write(w, *plain);
    EXPECT_EQ(text, R"("/w/staging/a.dsl")");
}

TEST(WorkingFolderInfoWriter, PathFirstAndDisplayAlwaysUtf8) {
    EXPECT_EQ(text_of(WorkingFolderInfo::from_path("/home/u/Словари")),
              R"({"path":{"encoding":"unix_bytes","value":"L2hvbWUvdS/QodC70L7QstCw0YDQuA=="},)"
              R"("display":"/home/u/Словари"})");
    // The display text replaces the bad byte with U+FFFD, so it cannot be turned back into the
    // path; the path member still holds the original byte.
    const auto odd = WorkingFolderInfo::from_path(std::string("/w/\xFF"));
    EXPECT_EQ(odd.display, "/w/\xEF\xBF\xBD");
    EXPECT_EQ(json::to_value(odd).dump(),
              R"({"display":"/w/�","path":{"encoding":"unix_bytes","value":"L3cv/w=="}})");
}

TEST(MoveWorkingFolderRequest, NativePathData) {
    const auto read =
        read_api_request<NativePathV1>(parse(R"([1,{"value":"L2E=","encoding":"unix_bytes"}])"));
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(read->data.value, "L2E=");
    // A failure inside the data keeps the path codec's own message, with nothing added by the
    // request around it.
    EXPECT_EQ(failure_of(read_api_request<NativePathV1>(parse(R"([1,"/a"])"))),
              R"(invalid type: string "/a", expected adjacently tagged enum NativePathV1)");
}

}  // namespace
}  // namespace wordmere::records
