/*
 * Checks how the error record goes to JSON and back. There are two writers with different member
 * orders and one reader that takes an object or a positional array. An optional record can also be
 * read from buffered content, where null means there is no error.
 */
#include "test_support.hpp"

namespace wordmere::records {
namespace {

using testing::failure_of;
using testing::parse;

std::string read_error_failure(std::string_view text) {
    return failure_of(model::app_error_from_json_value(parse(text)));
}

TEST(AppErrorJson, BuilderAndBothWriters) {
    const auto e = AppError::make(model::code::cancelled, "Операция отменена");
    // The text writer puts the members in a fixed order that starts with code and message.
    EXPECT_EQ(model::app_error_to_json(e),
              R"({"code":"cancelled","message":"Операция отменена","retryable":false,)"
              R"("job_id":null,"details":null})");
    // The value writer gives the same content sorted by name, so details and job_id come before
    // message. Text comparisons must use the order of the writer in question.
    EXPECT_EQ(model::app_error_to_json_value(e).dump(),
              R"({"code":"cancelled","details":null,"job_id":null,"message":"Операция отменена",)"
              R"("retryable":false})");
    EXPECT_EQ(model::app_error_to_json(AppError::make("", "")),
              R"({"code":"","message":"","retryable":false,"job_id":null,"details":null})");
}

TEST(AppErrorJson, Readers) {
    // The unknown member `x` is skipped, and the missing job_id and details are read as absent.
    auto e = model::app_error_from_json_value(
        parse(R"({"code":"c","message":"m","retryable":true,"x":[1]})"));
    ASSERT_TRUE(e.has_value());
    EXPECT_TRUE(e->retryable);
    EXPECT_FALSE(e->job_id.has_value());
    EXPECT_TRUE(e->details.is_null());
    // Absent members come back as explicit nulls, so a record that was read and written again
    // always has all five.
    EXPECT_EQ(model::app_error_to_json(*e),
              R"({"code":"c","message":"m","retryable":true,"job_id":null,"details":null})");

    const auto details = parse(R"({"a":"b","n":[1,2]})");
    // The array form is positional: code, message, retryable, job_id, details.
    e = model::app_error_from_json_value(parse(R"(["c","m",false,"j",{"a":"b","n":[1,2]}])"));
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->job_id, "j");
    EXPECT_EQ(e->details.value(), details);
    // Details may be left off the end, but four elements are the minimum: the three-element array
    // in the failures below is refused.
    EXPECT_TRUE(model::app_error_from_json_value(parse(R"(["c","m",false,null])")).has_value());

    // From a value, the later of two `code` members is the one read.
    e = model::app_error_from_json_value(
        parse(R"({"code":"a","code":"b","message":"m","retryable":false})"));
    EXPECT_EQ(e->code, "b");

    // retryable has no default and must be a real boolean, so 1 is refused. job_id may be missing
    // or null, but a number is an error and is not taken as absent.
    const std::pair<const char*, const char*> failures[] = {
        {R"({"code":"c","message":"m"})", "missing field `retryable`"},
        {R"({"code":"c","message":"m","retryable":1})",
         "invalid type: integer `1`, expected a boolean"},
        {R"({"code":"c","message":"m","retryable":false,"job_id":5})",
         "invalid type: integer `5`, expected a string"},
        {R"(["c","m",false])", "invalid length 3, expected struct AppError with 5 elements"},
        {R"(["c","m",false,null,null,1])", "invalid length 6, expected fewer elements in array"},
        {R"("c")", R"(invalid type: string "c", expected struct AppError)"},
        {R"(3)", "invalid type: integer `3`, expected struct AppError"},
    };
    for (const auto& [text, message] : failures) {
        EXPECT_EQ(read_error_failure(text), message) << text;
    }
}

TEST(AppErrorJson, OptionalFromBufferedContent) {
    // The result has two layers: the outer one says whether reading succeeded, the inner one
    // whether there was a record. Null is a successful read with no record.
    const auto none = app_error_opt_from_json_buffered(json::Content::from_value(nullptr));
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
    const auto some = app_error_opt_from_json_buffered(
        json::Content::from_value(parse(R"({"code":"c","message":"m","retryable":false})")));
    ASSERT_TRUE(some.has_value());
    EXPECT_EQ((*some)->code, "c");
}

}  // namespace
}  // namespace wordmere::records
