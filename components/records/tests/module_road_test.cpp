/*
 * Sends calls by method name through dispatch_module_method with a StubMethods behind it and
 * checks which refusal or answer comes back. The tests together pin an order: the frame (call id
 * and size) is judged first, then the permission, then the request is read, and only then does the
 * body run. The stub makes its answer through m.answer, and its ran list shows whether a body was
 * reached.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "road_stubs.hpp"
#include "wordmere/records/dispatch.hpp"

namespace wordmere::records {
namespace {

using testing::StubMethods;

Json parse(std::string_view text) {
    return Json::parse(text);
}

TEST(ModuleRoad, MethodsThatReadNothingAnswerWithoutARequest) {
    StubMethods m;
    // The stub reports a time of 0.0, which comes out as t_service_ms beside the data.
    m.answer = [] { return AnswerData(Json::object()); };
    for (const char* method : {"host_info", "export_capabilities"}) {
        auto answer = dispatch_module_method("1", method, Json::object(), m);
        ASSERT_TRUE(answer.has_value()) << method;
        EXPECT_EQ(answer->dump(), R"({"api_version":1,"data":{},"t_service_ms":0.0})");
    }
    // An empty optional counts as a successful answer whose data is null. The arguments here are
    // null and then 5, neither of which could be read as a request, so these methods must not look
    // at them.
    m.answer = [] { return AnswerData(std::optional<SourceDownloadProgress>{}); };
    auto answer = dispatch_module_method("2", "source_download", Json(nullptr), m);
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE((*answer)["data"].is_null());
    m.answer = [] { return AnswerData(std::optional<ExportSnapshot>{}); };
    answer = dispatch_module_method("3", "export_status", Json(5), m);
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE((*answer)["data"].is_null());
}

TEST(ModuleRoad, MethodsOfModuleCallAndUnknownNamesAreDenied) {
    StubMethods m;
    // The first three names get the same refusal as the unknown "nope", and the empty ran list
    // shows that no body was started.
    for (const char* method :
         {"choose_export_folder", "select_import_sources", "prepare_import_source", "nope"}) {
        const auto answer = dispatch_module_method("1", method, Json::object(), m);
        ASSERT_FALSE(answer.has_value()) << method;
        EXPECT_EQ(answer.error().code, model::code::module_permission_denied);
        EXPECT_EQ(answer.error().message, "Эта операция недоступна модулю");
    }
    EXPECT_TRUE(m.ran.empty());
}

TEST(ModuleRoad, FrameChecksComeFirst) {
    StubMethods m;
    m.denied.insert("get_job");  // the frame is refused before the permission is looked at
    // A call id is a decimal number without sign, leading zero or letters, and zero itself is
    // refused.
    for (const char* id : {"", "0", "01", "1a", "-1"}) {
        const auto answer = dispatch_module_method(id, "get_job", Json::object(), m);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error().code, model::code::module_frame_invalid) << id;
        EXPECT_EQ(answer.error().message, "Не удалось выполнить операцию UI-модуля");
    }
    // 128 digits is the longest id accepted.
    EXPECT_TRUE(is_valid_call_id(std::string(128, '9')));
    EXPECT_FALSE(is_valid_call_id(std::string(129, '9')));

    // {"request":"…"} is 14 bytes around the text.
    Json args = {{"request", std::string(kModuleFrameLimit - 14, 'x')}};
    // The stub still denies get_job, so getting the permission error proves that the frame passed.
    // A bare string is no readable request either, so the permission is also settled before the
    // request is read.
    auto answer = dispatch_module_method("7", "get_job", args, m);
    EXPECT_EQ(answer.error().code,
              model::code::module_permission_denied);  // exactly 1 MiB passes the frame
    // One more character makes the arguments one byte longer than the limit, and the frame error
    // replaces the permission error.
    args = {{"request", std::string(kModuleFrameLimit - 13, 'x')}};
    answer = dispatch_module_method("7", "get_job", args, m);
    EXPECT_EQ(answer.error().code, model::code::module_frame_invalid);
}

TEST(ModuleRoad, ReadingFailuresAreInvalidDataAndTheVersionIsChecked) {
    StubMethods m;
    m.answer = [] { return AnswerData(JobSnapshot{}); };
    // The last row has good data and only a wrong version, so the version gets its own code; the
    // rows above fail on shape.
    const std::pair<const char*, std::string_view> cases[] = {
        {R"({})", model::code::invalid_data},
        {R"({"request":null})", model::code::invalid_data},
        {R"({"request":[1]})", model::code::invalid_data},
        {R"({"request":{"api_version":1,"data":5}})", model::code::invalid_data},
        {R"({"request":{"api_version":2,"data":"j"}})", model::code::unsupported_api_version},
    };
    for (const auto& [args, code] : cases) {
        const auto answer = dispatch_module_method("1", "get_job", parse(args), m);
        ASSERT_FALSE(answer.has_value()) << args;
        EXPECT_EQ(answer.error().code, code) << args;
        if (code == model::code::invalid_data) {
            EXPECT_EQ(answer.error().message, "Некорректные данные пакета или API");
        }
    }
    EXPECT_TRUE(m.ran.empty());
    // A request may also be an array of version and data. last_text is set only when the data
    // reached the body as a string.
    const auto answer = dispatch_module_method("1", "get_job", parse(R"({"request":[1,"j"]})"), m);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(m.last_text, "j");
}

TEST(ModuleRoad, OnlyOpenEntryMayAnswerMoreThanTheFrameLimit) {
    StubMethods m;
    ArticleView big;
    // The html alone fills the limit, so the answer with its envelope is certainly larger.
    big.html = std::string(kModuleFrameLimit, 'x');
    m.answer = [&big] { return AnswerData(big); };
    const auto entry = parse(R"({"request":[1,["d","v","e"]]})");
    EXPECT_TRUE(dispatch_module_method("1", "open_entry", entry, m).has_value());

    // The same amount of text from another method is refused, after the body has made it.
    m.answer = [] { return AnswerData(Json(std::string(kModuleFrameLimit, 'x'))); };
    const auto answer =
        dispatch_module_method("1", "dictionary_details", parse(R"({"request":[1,["d","v"]]})"), m);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().code, model::code::module_frame_too_large);
}

TEST(ModuleRoad, ClosedSessionDropsTheAnswer) {
    StubMethods m;
    // Request and permission are both good here, so the closed session alone turns the answer into
    // an error.
    m.closed = true;
    const auto answer =
        dispatch_module_method("1", "cancel_search", parse(R"({"request":[1,"r"]})"), m);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().code, model::code::module_session_closed);
    EXPECT_EQ(answer.error().message, "UI-сессия закрыта");
}

}  // namespace
}  // namespace wordmere::records
