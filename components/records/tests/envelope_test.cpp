/*
 * Pins the exact behaviour of the request envelope reader and of the two response writers, one
 * giving text and one giving a JSON value. Reading is tried with several data types, because the
 * type decides whether `data` may be missing and how a wrong value is reported. Messages are
 * compared as whole strings, since callers get to see them in rejections.
 */
#include <optional>

#include "test_support.hpp"

namespace wordmere::records {
namespace {

using testing::failure_of;
using testing::parse;

// Reads the text as an envelope with data of type T and returns the failure message, or "<ok>"
// when reading succeeds.
template <typename T>
std::string envelope_failure(std::string_view text) {
    return failure_of(read_api_request<T>(parse(text)));
}

TEST(ApiRequest, NoneData) {
    using None = std::monostate;
    // Object form skips unknown members and matches names by exact case, so `Data` does not count
    // as `data`. Unit data must be present and null. The version must be a whole number within
    // u32: 1.0 is refused as a float, and 4294967296 is one above the largest u32. Array form
    // needs exactly two elements.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"api_version":1,"data":null})", "<ok>"},
        {R"([1,null])", "<ok>"},
        {R"({"api_version":2,"data":null,"extra":[{"a":1}]})", "<ok>"},
        {R"({"api_version":1})", "missing field `data`"},
        {R"({"api_version":1,"Data":null})", "missing field `data`"},
        {R"({"data":null})", "missing field `api_version`"},
        {R"({"api_version":1,"data":0})", "invalid type: integer `0`, expected unit"},
        {R"({"api_version":1,"data":{}})", "invalid type: map, expected unit"},
        {R"({"api_version":1.0,"data":null})", "invalid type: floating point `1.0`, expected u32"},
        {R"({"api_version":4294967296,"data":null})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"api_version":-1,"data":null})", "invalid value: integer `-1`, expected u32"},
        {R"({"api_version":"1","data":null})", R"(invalid type: string "1", expected u32)"},
        {R"([1])", "invalid length 1, expected struct ApiRequest with 2 elements"},
        {R"([])", "invalid length 0, expected struct ApiRequest with 2 elements"},
        {R"([1,null,null])", "invalid length 3, expected fewer elements in array"},
        {R"("x")", R"(invalid type: string "x", expected struct ApiRequest)"},
        {R"(5)", "invalid type: integer `5`, expected struct ApiRequest"},
        {R"(true)", "invalid type: boolean `true`, expected struct ApiRequest"},
        {R"(null)", "invalid type: null, expected struct ApiRequest"},
    };
    for (const auto& [text, message] : cases) {
        EXPECT_EQ(envelope_failure<None>(text), message) << text;
    }
    // The reader accepts version 2 and hands it on; refusing an unsupported version is the
    // dispatcher's step.
    EXPECT_EQ(read_api_request<None>(parse(R"({"api_version":2,"data":null})"))->api_version, 2u);
}

TEST(ApiRequest, OtherDataKinds) {
    // The version member sorts before `data`, so it is the one reported.
    EXPECT_EQ(envelope_failure<std::string>(R"({"api_version":"1","data":5})"),
              R"(invalid type: string "1", expected u32)");
    EXPECT_EQ(envelope_failure<std::string>(R"({"api_version":1,"data":5})"),
              "invalid type: integer `5`, expected a string");

    using Opt = std::optional<std::string>;
    // For optional data a missing member and an explicit null both give an empty value.
    EXPECT_FALSE(read_api_request<Opt>(parse(R"({"api_version":1})"))->data.has_value());
    EXPECT_FALSE(read_api_request<Opt>(parse(R"({"api_version":1,"data":null})"))->data);
    EXPECT_FALSE(read_api_request<Opt>(parse(R"([1,null])"))->data.has_value());
    EXPECT_EQ(*read_api_request<Opt>(parse(R"([1,"en"])"))->data, "en");
    // Only the object form may leave optional data out. An array is read by position and must
    // still have both elements.
    EXPECT_EQ(envelope_failure<Opt>(R"([1])"),
              "invalid length 1, expected struct ApiRequest with 2 elements");

    // This is the largest 64-bit unsigned value. It would not survive a detour through a signed
    // integer or a double.
    EXPECT_EQ(read_api_request<std::uint64_t>(parse(R"([1,18446744073709551615])"))->data,
              18446744073709551615u);
    EXPECT_EQ(envelope_failure<std::uint64_t>(R"([1,-1])"),
              "invalid value: integer `-1`, expected u64");

    // The version is compared through its text, so the prerelease part and the leading zero in
    // build.07 must both be kept.
    EXPECT_EQ(read_api_request<contracts::Version>(parse(R"([1,"1.0.0-beta.2+build.07"])"))
                  ->data.to_string(),
              "1.0.0-beta.2+build.07");
    EXPECT_EQ(envelope_failure<contracts::Version>(R"([1,1])"),
              "invalid type: integer `1`, expected semver version");
    // Only the fact of failure is fixed here, not the wording.
    EXPECT_NE(envelope_failure<contracts::Version>(R"([1,"1.0"])"), "<ok>");

    EXPECT_EQ(read_api_request<ModuleId>(parse(R"([1,"xq.fenowl.reader"])"))->data.value,
              "xq.fenowl.reader");
    // A string of the right type with unacceptable content gives the module id's own error code
    // and text, not an "invalid type" message.
    EXPECT_EQ(envelope_failure<ModuleId>(R"([1,"A.b"])"),
              "invalid_module_id: Некорректный ID модуля");
}

TEST(ApiResponse, TextWritersPlaceEachKind) {
    EXPECT_EQ(to_response_json(respond(std::monostate{})),
              R"({"api_version":1,"data":null,"t_service_ms":0.0})");
    EXPECT_EQ(to_response_json(respond(std::string("a\"b\nв"))),
              "{\"api_version\":1,\"data\":\"a\\\"b\\nв\",\"t_service_ms\":0.0}");
    EXPECT_EQ(to_response_json(respond(std::vector<JobEvent>{})),
              R"({"api_version":1,"data":[],"t_service_ms":0.0})");
    EXPECT_EQ(to_response_json(respond(std::optional<contracts::ModuleRef>{})),
              R"({"api_version":1,"data":null,"t_service_ms":0.0})");
    EXPECT_EQ(to_response_json(respond(true)),
              R"({"api_version":1,"data":true,"t_service_ms":0.0})");
    // Whole numbers keep a fraction (3.0). Small values stay in decimal form at 1.2e-5 and switch
    // to an exponent at 1.2e-6; large ones use a signed exponent, 2e+16. JSON has no NaN, so it is
    // written as null.
    const std::pair<double, const char*> times[] = {
        {12.5, "12.5"},     {3.0, "3.0"},    {1.2e-5, "0.000012"},
        {1.2e-6, "1.2e-6"}, {2e16, "2e+16"}, {std::nan(""), "null"},
    };
    for (const auto& [t, text] : times) {
        EXPECT_EQ(to_response_json(respond(std::uint64_t{0}, t)),
                  std::string(R"({"api_version":1,"data":0,"t_service_ms":)") + text + "}");
    }
}

TEST(ApiResponse, ValueWritersListMembersByName) {
    // The three envelope members are already in name order, so here the value writer gives the
    // same text as the text writer.
    const auto v = to_response_value(respond(std::monostate{}));
    EXPECT_EQ(v.dump(), R"({"api_version":1,"data":null,"t_service_ms":0.0})");
    EXPECT_TRUE(to_response_value(respond(std::uint64_t{1}, INFINITY))["t_service_ms"].is_null());
}

TEST(ElapsedMs, MeasuresOnTheMonotonicClock) {
    // The start is set 1500 ms in the past, so the test needs no sleep.
    const auto start = std::chrono::steady_clock::now() - std::chrono::milliseconds(1500);
    const auto ms = elapsed_ms(start);
    EXPECT_GE(ms, 1500.0);
    // The upper bound leaves room for a slow machine but still catches a wrong unit: in
    // microseconds the result would be at least 1500000.
    EXPECT_LT(ms, 60000.0);
}

TEST(ShellTexts, RejectionsOfUnreadableArguments) {
    EXPECT_EQ(invalid_args_text("list_groups", "request", "missing field `data`"),
              "invalid args `request` for command `list_groups`: missing field `data`");
    EXPECT_EQ(missing_key_text("get_job", "request"),
              "command get_job missing required key request");
    EXPECT_EQ(bytes_payload_text("get_job", "request"),
              "command get_job expected a value for key request but the IPC call used a bytes "
              "payload");
}

}  // namespace
}  // namespace wordmere::records
