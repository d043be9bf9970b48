/*
 * Reads import requests from JSON text and writes download progress back, comparing values and
 * exact error messages. The helpers from the test support header do the parsing, so a test states
 * only the text and the outcome. Most of these requests can be given as an object or as an array
 * of fields in order; the flattened request takes an object only. Because the messages are
 * compared whole, changing their wording breaks these tests.
 */
#include "test_support.hpp"

namespace wordmere::records {
namespace {

using testing::failure_of;
using testing::parse;
using testing::read_failure;
using testing::read_ok;
using testing::text_of;
using testing::value_text_of;

TEST(SelectionAndOptions, Forms) {
    EXPECT_TRUE(read_ok<SelectionOptions>(R"([true])").include_resource_folder);
    EXPECT_EQ(read_failure<SelectionOptions>(R"({"other":1})"),
              "missing field `include_resource_folder`");
    EXPECT_EQ(read_failure<SelectionOptions>(R"([])"),
              "invalid length 0, expected struct SelectionOptions with 1 element");
    EXPECT_EQ(read_failure<SelectionOptions>(R"(5)"),
              "invalid type: integer `5`, expected struct SelectionOptions");

    // Trailing optional fields may be left out of the array, so one element is enough here, even
    // though the error for an empty array speaks of 3 elements.
    const auto one = read_ok<Options>(R"([true])");
    EXPECT_FALSE(one.module_id.has_value());
    EXPECT_FALSE(one.archive_encoding.has_value());
    // "auto" is a present encoding with no manual name, which differs from an absent encoding: the
    // outer optional is set and the inner one is empty.
    const auto three = read_ok<Options>(R"([true,null,"auto"])");
    ASSERT_TRUE(three.archive_encoding.has_value());
    EXPECT_FALSE(three.archive_encoding->manual.has_value());
    EXPECT_EQ(read_ok<Options>(R"({"include_resource_folder":false,"module_id":"xq.import.dsl"})")
                  .module_id,
              "xq.import.dsl");
    // The module ID is validated during reading, so a malformed one fails with its own code and
    // text in place of a type or length message.
    const std::pair<const char*, const char*> failures[] = {
        {R"([])", "invalid length 0, expected struct Options with 3 elements"},
        {R"([true,null,"auto",1])", "invalid length 4, expected fewer elements in array"},
        {R"({"module_id":"a.b"})", "missing field `include_resource_folder`"},
        {R"([true,"Bad.id"])", "invalid_module_id: Некорректный ID модуля"},
        {R"("x")", R"(invalid type: string "x", expected struct Options)"},
    };
    for (const auto& [text, message] : failures)
        EXPECT_EQ(read_failure<Options>(text), message) << text;
}

TEST(ImportSourceRequest, FlattenedInput) {
    // The members of the chosen input sit beside "kind" at the top level, next to
    // archive_encoding, and not in a nested object.
    auto r = read_ok<Request>(
        R"({"kind":"archive_choice","id":2,"archive_encoding":{"manual":"windows-1251"}})");
    EXPECT_EQ(std::get<InputArchiveChoice>(r.input).id, 2u);
    EXPECT_EQ(r.archive_encoding->manual, "windows-1251");
    r = read_ok<Request>(R"({"kind":"clipboard"})");
    EXPECT_FALSE(std::get<InputClipboard>(r.input).candidate_id.has_value());
    EXPECT_FALSE(r.archive_encoding.has_value());
    // A member that belongs to another kind is ignored, so "password" does no harm to a dropped
    // input. An empty path list is also accepted at this stage.
    r = read_ok<Request>(R"({"kind":"dropped","paths":[],"password":"ignored"})");
    EXPECT_TRUE(std::get<InputDropped>(r.input).paths.empty());
    // The kind may be a zero-based index in the order clipboard, dropped, password,
    // archive_choice, so 2 selects password and 4 in the failures below is the first index out of
    // range.
    r = read_ok<Request>(R"({"kind":2,"password":"секрет"})");
    EXPECT_EQ(std::get<InputPassword>(r.input).password, "секрет");

    const std::pair<const char*, const char*> failures[] = {
        {R"({"kind":"archive_choice","id":-1})", "invalid value: integer `-1`, expected usize"},
        {R"({"kind":"archive_choice","id":1.5})",
         "invalid type: floating point `1.5`, expected usize"},
        {R"({"kind":4,"password":"p"})",
         "invalid value: integer `4`, expected variant index 0 <= i < 4"},
        {R"({"password":"p"})", "missing field `kind`"},
        {R"({"kind":"dropped"})", "missing field `paths`"},
        {R"({"kind":"paste"})",
         "unknown variant `paste`, expected one of `clipboard`, `dropped`, `password`, "
         "`archive_choice`"},
        {R"(["password","p"])", "invalid type: sequence, expected struct Request"},
    };
    for (const auto& [text, message] : failures)
        EXPECT_EQ(read_failure<Request>(text), message) << text;
}

TEST(ImportRequestReader, Forms) {
    const auto r =
        read_ok<ImportRequest>(R"({"api_version":1,"source_selection_id":"s","encoding":"auto"})");
    EXPECT_FALSE(r.target_dictionary_id.has_value());
    // In the array form the target dictionary keeps its place as the third element; the encoding
    // comes fourth and cannot be left out.
    EXPECT_EQ(read_ok<ImportRequest>(R"([2,"s","d",{"manual":"koi8-r"}])").api_version, 2u);
    // A null encoding and a missing one fail with different messages: null reaches the encoding
    // reader and is refused as a type, while an absent member is reported by name.
    const std::pair<const char*, const char*> failures[] = {
        {R"({"api_version":1,"source_selection_id":"s","encoding":null})",
         "invalid type: null, expected string or map"},
        {R"({"api_version":1,"source_selection_id":"s"})", "missing field `encoding`"},
        {R"([1,"s",null])", "invalid length 3, expected struct ImportRequest with 4 elements"},
        {R"(null)", "invalid type: null, expected struct ImportRequest"},
    };
    for (const auto& [text, message] : failures)
        EXPECT_EQ(read_failure<ImportRequest>(text), message) << text;
}

TEST(SourceDownloadProgressWriter, TotalIsNullNotLeftOut) {
    // The value form lists members sorted by name, while the direct text below keeps the record's
    // own order. Both must write the total, here as null when unknown.
    EXPECT_EQ(value_text_of(SourceDownloadProgress{"a.zip", 10, std::nullopt}),
              R"({"completed":10,"file_name":"a.zip","total":null})");
    EXPECT_EQ(text_of(SourceDownloadProgress{"a.zip", 10, 20}),
              R"({"file_name":"a.zip","completed":10,"total":20})");
}

}  // namespace
}  // namespace wordmere::records
