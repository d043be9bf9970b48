/*
 * Sends requests down the two dispatch roads, one for shell commands and one for UI-module
 * methods, with stub services in place of the real bodies. On the command road the request is read
 * first, then the version check and the taking of the service follow in the order the row sets,
 * then the body runs and its answer is written as text. The stubs log each body that runs and each
 * attempt to take the service, which lets a test tell how far a refused request got. A command
 * reply is an answer, a rejection (unreadable arguments or an unwritable answer) or a failure that
 * carries an error record.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "wordmere/records/dispatch.hpp"

namespace wordmere::records {
namespace {

Json parse(std::string_view text) {
    return Json::parse(text);
}

// Parses the text and passes a pointer to a local value, so the pointer is good only while the
// dispatch runs.
CommandReply call(std::string_view name, std::string_view request, CommandServices& services) {
    const Json value = parse(request);
    return dispatch_command(name, &value, services);
}
// A null pointer means the arguments had no `request` key at all, which is different from a
// request that is JSON null.
CommandReply call(std::string_view name, std::nullptr_t, CommandServices& services) {
    return dispatch_command(name, nullptr, services);
}

// Stands in for the command bodies: records what ran and answers with canned data of the row's
// kind.
class StubCommands : public CommandServices {
  public:
    // When false, take_service fails with core_profile_closed, as if the profile service were
    // closed.
    bool slot_filled = true;
    // Counts attempts, including those refused because the slot is empty.
    int services_taken = 0;
    std::vector<std::string> ran;
    // Left unset, the body answers a default AnswerData, which is written as null data for a unit
    // command.
    std::optional<AnswerData> answer;
    double time = 0.0;
    // When set, it replaces both `answer` and `time`, so a test can look at the request data or
    // return an error.
    std::function<Result<BodyAnswer>(const CommandEntry&, RequestData)> body;

    Result<void> take_service() override {
        ++services_taken;
        if (!slot_filled) {
            return model::fail(model::code::core_profile_closed,
                               "Служба профиля закрыта для обновления Core");
        }
        return {};
    }
    Result<BodyAnswer> run(const CommandEntry& b, RequestData data) override {
        // Logged before the body is called, so a body that fails still shows up in `ran`.
        ran.emplace_back(b.name);
        if (body) return body(b, std::move(data));
        return BodyAnswer{answer.value_or(AnswerData{}), time};
    }
};

// Plays the module side: the permission check, the method bodies and the state of the session.
// With nothing set it permits each method and keeps the session open.
class StubMethods : public ModuleApiServices {
  public:
    // Methods refused by check_permission. Names the road refuses by itself need no entry here.
    std::set<std::string> denied;
    bool closed = false;
    std::vector<std::string> ran;
    // The request data as the road read it, empty until a method has run.
    std::optional<RequestData> last_data;
    AnswerData answer;

    Result<void> check_permission(std::string_view method) override {
        if (denied.contains(std::string(method))) {
            return model::fail(model::code::module_permission_denied,
                               "Эта операция недоступна модулю");
        }
        return {};
    }
    Result<BodyAnswer> run(const MethodEntry& b, RequestData data) override {
        ran.emplace_back(b.name);
        last_data = std::move(data);
        return BodyAnswer{answer, 0.0};
    }
    bool session_closed() override { return closed; }
};

TEST(CommandRoad, UnitAnswerIsExactText) {
    StubCommands s;
    const auto reply = call("cancel_search", R"({"api_version":1,"data":"r1"})", s);
    ASSERT_EQ(reply.kind, CommandReply::Kind::answer) << reply.text;
    // The text is compared byte for byte: unit data is written as null, and a zero time keeps its
    // fraction as 0.0.
    EXPECT_EQ(reply.text, R"({"api_version":1,"data":null,"t_service_ms":0.0})");
    EXPECT_EQ(s.ran, std::vector<std::string>{"cancel_search"});
}

TEST(CommandRoad, SizeAnswerAndMeasuredTime) {
    StubCommands s;
    s.answer = AnswerData(std::uint64_t{0});
    s.time = 12.5;  // an unmeasured command answers 0 whatever its body says
    // A request may also be an array of version and data, so [1,null] reads like
    // {"api_version":1,"data":null}.
    auto reply = call("cleanup_size", R"([1,null])", s);
    EXPECT_EQ(reply.text, R"({"api_version":1,"data":0,"t_service_ms":0.0})");

    // The stub still reports 12.5. list_dictionaries is a measured row, so this time the value
    // reaches the reply.
    s.answer = AnswerData(DictionaryPage{});
    reply = call("list_dictionaries", R"({"api_version":1,"data":{"limit":5}})", s);
    EXPECT_EQ(reply.text, R"({"api_version":1,"data":{"items":[],"next_cursor":null,"groups":[],)"
                          R"("catalog_revision":0},"t_service_ms":12.5})");
}

TEST(CommandRoad, RejectionTextsOfTheShell) {
    StubCommands s;
    auto reply = call("list_groups", R"({"api_version":1})", s);
    EXPECT_EQ(reply.kind, CommandReply::Kind::rejection);
    EXPECT_EQ(reply.text, "invalid args `request` for command `list_groups`: missing field `data`");

    // No request at all: the missing-key text is placed inside the usual invalid-args text, which
    // is why the command name appears twice.
    reply = call("get_job", nullptr, s);
    EXPECT_EQ(reply.text,
              "invalid args `request` for command `get_job`: command get_job missing required key "
              "request");

    reply = call("rebuild_search", R"({"api_version":1,"data":{}})", s);
    EXPECT_EQ(reply.text,
              "invalid args `request` for command `rebuild_search`: invalid type: map, expected "
              "unit");
    // None of the three rejections ran a body or touched the service, so arguments are read before
    // the service is taken.
    EXPECT_TRUE(s.ran.empty());
    EXPECT_EQ(s.services_taken, 0);
}

TEST(CommandRoad, VersionCheckedBeforeOrAfterTheSlotAsTheRowSays) {
    StubCommands s;
    s.slot_filled = false;
    // Both things are wrong here, the slot is empty and the version is 2. The error that comes
    // back shows which check this row makes first: the slot.
    auto reply = call("list_dictionaries", R"({"api_version":2,"data":{"limit":5}})", s);
    ASSERT_TRUE(reply.error.has_value());
    EXPECT_EQ(reply.error->code, model::code::core_profile_closed);

    // This request has no `data` member; its fields stand next to api_version.
    reply = call("search_entries",
                 R"({"api_version":2,"request_id":"r","query":"q",)"
                 R"("mode":"exact","scope":{"type":"all"},"limit":1})",
                 s);
    EXPECT_EQ(reply.error->code, model::code::core_profile_closed);

    // The two calls above each tried to take the service, so the counter is cleared to show that
    // cancel_search stops at the version without trying.
    s.services_taken = 0;
    reply = call("cancel_search", R"({"api_version":2,"data":"r"})", s);
    EXPECT_EQ(reply.error->code, model::code::unsupported_api_version);
    EXPECT_EQ(reply.error->message, "Версия API не поддерживается");
    EXPECT_EQ(s.services_taken, 0);

    // With the slot filled, the same request as at the start gets past the service and now fails
    // on its version.
    s.slot_filled = true;
    reply = call("list_dictionaries", R"({"api_version":2,"data":{"limit":5}})", s);
    EXPECT_EQ(reply.error->code, model::code::unsupported_api_version);
    // Covers the whole test: none of the four calls reached a body.
    EXPECT_TRUE(s.ran.empty());
    EXPECT_EQ(reply.kind, CommandReply::Kind::failure);
    // The failure goes back as the record's JSON value: members in name order.
    EXPECT_EQ(reply.text, R"({"code":"unsupported_api_version","details":null,"job_id":null,)"
                          R"("message":"Версия API не поддерживается","retryable":false})");
}

TEST(CommandRoad, ValidationCommandsRefuseAfterTheVersion) {
    StubCommands s;
    // Each request must be readable for its row, because a reading failure is answered as a
    // rejection before the refusal is reached. The array form keeps them short.
    const std::pair<const char*, const char*> cases[] = {
        {"validation_probe_module", R"([1,"x"])"},
        {"validation_module_package", R"([1,"x"])"},
        {"validation_rollback_modules", R"([1,3])"},
        {"validation_finish", R"([1,{"report":null,"exit_code":-1}])"},
        {"validation_source", R"([1,{"main":"a","attachments":[]}])"},
        {"validation_core_files", R"([1,{"candidate":"a","previous":"b"}])"},
        {"validation_core_plan", R"([1,["a","b"]])"},
    };
    for (const auto& [name, request] : cases) {
        const auto reply = call(name, request, s);
        ASSERT_TRUE(reply.error.has_value()) << name << ": " << reply.text;
        EXPECT_EQ(reply.error->code, model::code::validation_disabled) << name;
        const bool core = std::string_view(name).starts_with("validation_core");
        EXPECT_EQ(reply.error->message,
                  core ? "Недоступно в обычной сборке" : "Проверочный API отключён");
    }
    // Readable data with version 3: the version error wins over validation_disabled, so the
    // refusal comes after the version check.
    const auto reply = call("validation_finish", R"([3,{"report":null,"exit_code":0}])", s);
    EXPECT_EQ(reply.error->code, model::code::unsupported_api_version);
    EXPECT_TRUE(s.ran.empty());
}

TEST(CommandRoad, OptionalDataMayBeAbsent) {
    StubCommands s;
    // Three ways to write optional data: absent, null and a value. All of them must be accepted.
    for (const char* request : {R"({"api_version":1})", R"({"api_version":1,"data":null})",
                                R"({"api_version":1,"data":"en"})"}) {
        const auto reply = call("open_donation", request, s);
        EXPECT_EQ(reply.kind, CommandReply::Kind::answer) << request << ": " << reply.text;
    }
    EXPECT_EQ(s.services_taken, 0);  // the donation page needs no service
}

TEST(CommandRoad, DeepNestingIsRefusedLikeAReadingFailure) {
    StubCommands s;
    std::string deep = R"({"api_version":1,"data":{"report":)";
    // Builds 200 nested arrays inside two objects. The brackets are balanced, so the text is
    // well-formed JSON and only its depth is at fault.
    for (int i = 0; i < 200; ++i)
        deep += "[";
    for (int i = 0; i < 200; ++i)
        deep += "]";
    deep += R"(,"exit_code":0}})";
    const auto reply = call("validation_finish", deep, s);
    EXPECT_EQ(reply.kind, CommandReply::Kind::rejection);
    // The command would answer validation_disabled for readable data, so this text shows that the
    // depth limit acts while the request is being read.
    EXPECT_EQ(reply.text,
              "invalid args `request` for command `validation_finish`: recursion limit exceeded");
}

TEST(CommandRoad, AnswerOfTheWrongKindIsAWriterFailure) {
    StubCommands s;
    // The body succeeds but hands back a boolean, which is not what get_job answers. The writer's
    // failure becomes a rejection, not a failure with an error record.
    s.answer = AnswerData(true);
    const auto reply = call("get_job", R"([1,"j"])", s);
    EXPECT_EQ(reply.kind, CommandReply::Kind::rejection);
}

TEST(ModuleRoad, MethodsThatReadNothingAnswerWithoutARequest) {
    StubMethods m;
    m.answer = AnswerData(Json::object());
    for (const char* method : {"host_info", "export_capabilities"}) {
        // The arguments hold no `request` member. A method that reads data would fail here with
        // invalid_data.
        auto answer = dispatch_module_method("1", method, Json::object(), m);
        ASSERT_TRUE(answer.has_value()) << method;
        EXPECT_EQ(answer->dump(), R"({"api_version":1,"data":{},"t_service_ms":0.0})");
    }
    m.answer = AnswerData(std::optional<SourceDownloadProgress>{});
    // Null arguments here and the number 5 below are both accepted, so a method that reads nothing
    // does not look at the shape of its arguments. An empty optional is written as null data.
    auto answer = dispatch_module_method("2", "source_download", Json(nullptr), m);
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE((*answer)["data"].is_null());
    m.answer = AnswerData(std::optional<ExportSnapshot>{});
    answer = dispatch_module_method("3", "export_status", Json(5), m);
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE((*answer)["data"].is_null());
}

TEST(ModuleRoad, MethodsOfModuleCallAndUnknownNamesAreDenied) {
    StubMethods m;
    // `denied` is empty, so the refusal comes from the road and not from check_permission. The
    // three real names get the same code and message as the unknown one.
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
    // A call id is decimal digits that do not start with 0. These cases break that by being empty,
    // being zero, having a leading zero, holding a letter and holding a sign.
    for (const char* id : {"", "0", "01", "1a", "-1"}) {
        const auto answer = dispatch_module_method(id, "get_job", Json::object(), m);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error().code, model::code::module_frame_invalid) << id;
        EXPECT_EQ(answer.error().message, "Не удалось выполнить операцию UI-модуля");
    }
    // The limit is on the length of the text, 128 digits. Such a number fits no built-in integer
    // type, so the id has to stay text.
    EXPECT_TRUE(is_valid_call_id(std::string(128, '9')));
    EXPECT_FALSE(is_valid_call_id(std::string(129, '9')));

    // {"request":"…"} is 14 bytes around the text.
    Json args = {{"request", std::string(kModuleFrameLimit - 14, 'x')}};
    // get_job is still denied, so the permission error is the sign that the frame passed: 14 +
    // (limit - 14) is exactly the limit.
    auto answer = dispatch_module_method("7", "get_job", args, m);
    EXPECT_EQ(answer.error().code,
              model::code::module_permission_denied);  // exactly 1 MiB passes the frame
    // One byte more gives 14 + (limit - 13) = limit + 1, and the frame is refused before the
    // permission is checked.
    args = {{"request", std::string(kModuleFrameLimit - 13, 'x')}};
    answer = dispatch_module_method("7", "get_job", args, m);
    EXPECT_EQ(answer.error().code, model::code::module_frame_invalid);
}

TEST(ModuleRoad, ReadingFailuresAreInvalidDataAndTheVersionIsChecked) {
    StubMethods m;
    // Needed by the last call of the test: get_job must have an answer of its own kind, or writing
    // it would fail.
    m.answer = AnswerData(JobSnapshot{});
    // The first four cases fail while being read and share one code and one general message,
    // unlike the detailed texts of the command road. The fifth is readable and fails on its
    // version alone.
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
    // The array form works on this road too, and the body receives the plain string "j" without
    // the envelope.
    const auto answer = dispatch_module_method("1", "get_job", parse(R"({"request":[1,"j"]})"), m);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(std::get<std::string>(*m.last_data), "j");
}

TEST(ModuleRoad, OnlyOpenEntryMayAnswerMoreThanTheFrameLimit) {
    StubMethods m;
    ArticleView big;
    // The html alone fills the limit, so the answer with its envelope and other members is certain
    // to exceed it.
    big.html = std::string(kModuleFrameLimit, 'x');
    m.answer = AnswerData(big);
    const auto entry = parse(R"({"request":[1,["d","v","e"]]})");
    EXPECT_TRUE(dispatch_module_method("1", "open_entry", entry, m).has_value());

    // The same amount of text from another method is refused. The code is module_frame_too_large,
    // while an oversized request gets module_frame_invalid.
    m.answer = AnswerData(Json(std::string(kModuleFrameLimit, 'x')));
    const auto answer =
        dispatch_module_method("1", "dictionary_details", parse(R"({"request":[1,["d","v"]]})"), m);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().code, model::code::module_frame_too_large);
}

TEST(ModuleRoad, ClosedSessionDropsTheAnswer) {
    StubMethods m;
    // The request is readable and permitted and its default answer fits cancel_search, so the
    // closed session is the one reason left to fail.
    m.closed = true;
    const auto answer =
        dispatch_module_method("1", "cancel_search", parse(R"({"request":[1,"r"]})"), m);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().code, model::code::module_session_closed);
    EXPECT_EQ(answer.error().message, "UI-сессия закрыта");
}

TEST(ModuleCall, ThroughTheCommandRoad) {
    // The page's `module_call` hands the method to the module road and answers its value as text.
    StubMethods m;
    m.answer = AnswerData(Json{{"name", "Wordmere"}});
    StubCommands s;
    // Joins the two roads: the command body passes the page's call to the module road and returns
    // the result as its own answer.
    s.body = [&](const CommandEntry& b, RequestData data) -> Result<BodyAnswer> {
        EXPECT_EQ(b.name, "module_call");
        // Inside the lambda `call` is the request data and hides the helper function of that name.
        auto call = std::get<UiCall>(std::move(data));
        auto answer = dispatch_module_method(call.call_id, call.method, call.args, m);
        // The module error is passed on unchanged, so the page sees its code in the command's
        // failure reply.
        if (!answer) return std::unexpected(answer.error());
        return BodyAnswer{AnswerData(std::move(*answer)), 0.0};
    };
    auto reply =
        call("module_call",
             R"({"api_version":1,"data":{"session":"s","call_id":"1","method":"host_info",)"
             R"("args":null}})",
             s);
    // The module road has already wrapped the answer in an envelope. There is one envelope here
    // and not two, so a call_answer row writes the value as it stands.
    EXPECT_EQ(reply.text, R"({"api_version":1,"data":{"name":"Wordmere"},"t_service_ms":0.0})");

    reply = call("module_call",
                 R"({"api_version":1,"data":{"session":"s","call_id":"1","method":"drop_tables",)"
                 R"("args":{}}})",
                 s);
    // An unknown method is a failure and not a rejection, because the arguments of module_call
    // itself were readable.
    ASSERT_EQ(reply.kind, CommandReply::Kind::failure);
    EXPECT_EQ(reply.error->code, model::code::module_permission_denied);
}

}  // namespace
}  // namespace wordmere::records
