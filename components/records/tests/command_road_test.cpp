/*
 * Tests the path of a command from its name and JSON request to its reply, with stub commands in
 * place of the real ones. The tests tell three kinds of reply apart: an answer, a failure that
 * carries an error record, and a rejection for requests that can't be read or answers that can't
 * be written. The stub notes which commands ran and how often services were taken, which lets the
 * tests prove that a request was stopped early.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "road_stubs.hpp"
#include "wordmere/records/dispatch.hpp"

namespace wordmere::records {
namespace {

using testing::call;
using testing::StubCommands;

// A command without a result still answers with the full envelope, where data is null. The text is
// compared whole, so member order and the form 0.0 are pinned too.
TEST(CommandRoad, UnitAnswerIsExactText) {
    StubCommands s;
    const auto reply = call("cancel_search", R"({"api_version":1,"data":"r1"})", s);
    ASSERT_EQ(reply.kind, CommandReply::Kind::answer) << reply.text;
    EXPECT_EQ(reply.text, R"({"api_version":1,"data":null,"t_service_ms":0.0})");
    EXPECT_EQ(s.ran, std::vector<std::string>{"cancel_search"});
}

TEST(CommandRoad, SizeAnswerAndMeasuredTime) {
    StubCommands s;
    s.answer = [] { return AnswerData(std::uint64_t{0}); };
    s.time = 12.5;  // an unmeasured command answers 0 whatever its body says
    // The envelope may be an array as well, with the version first and the data second.
    auto reply = call("cleanup_size", R"([1,null])", s);
    EXPECT_EQ(reply.text, R"({"api_version":1,"data":0,"t_service_ms":0.0})");

    // The time set above is still 12.5, and this command does report it.
    s.answer = [] { return AnswerData(DictionaryPage{}); };
    reply = call("list_dictionaries", R"({"api_version":1,"data":{"limit":5}})", s);
    EXPECT_EQ(reply.text, R"({"api_version":1,"data":{"items":[],"next_cursor":null,"groups":[],)"
                          R"("catalog_revision":0},"t_service_ms":12.5})");
}

// Covers an envelope without data, no request at all, and data of the wrong type. Each text names
// the command, and the counters at the end show that reading failed before any service was taken.
TEST(CommandRoad, RejectionTextsOfTheShell) {
    StubCommands s;
    auto reply = call("list_groups", R"({"api_version":1})", s);
    EXPECT_EQ(reply.kind, CommandReply::Kind::rejection);
    EXPECT_EQ(reply.text, "invalid args `request` for command `list_groups`: missing field `data`");

    reply = call("get_job", nullptr, s);
    EXPECT_EQ(reply.text,
              "invalid args `request` for command `get_job`: command get_job missing required key "
              "request");

    // The command takes no data, and an empty object does not count as none: it is a map where a
    // unit is expected.
    reply = call("rebuild_search", R"({"api_version":1,"data":{}})", s);
    EXPECT_EQ(reply.text,
              "invalid args `request` for command `rebuild_search`: invalid type: map, expected "
              "unit");
    EXPECT_TRUE(s.ran.empty());
    EXPECT_EQ(s.services_taken, 0);
}

// Each request with version 2 is wrong on purpose while the slot is empty, so the error that comes
// back tells which check runs first. Listing and searching report the closed profile, whereas
// cancelling reports the version.
TEST(CommandRoad, VersionCheckedBeforeOrAfterTheSlotAsTheRowSays) {
    StubCommands s;
    s.slot_filled = false;
    auto reply = call("list_dictionaries", R"({"api_version":2,"data":{"limit":5}})", s);
    ASSERT_TRUE(reply.error.has_value());
    EXPECT_EQ(reply.error->code, model::code::core_profile_closed);

    // This request has no data envelope: the search members sit beside api_version.
    reply = call("search_entries",
                 R"({"api_version":2,"request_id":"r","query":"q",)"
                 R"("mode":"exact","scope":{"type":"all"},"limit":1})",
                 s);
    EXPECT_EQ(reply.error->code, model::code::core_profile_closed);

    // Reset so that the check below counts the cancel call alone, which must be refused without
    // taking services.
    s.services_taken = 0;
    reply = call("cancel_search", R"({"api_version":2,"data":"r"})", s);
    EXPECT_EQ(reply.error->code, model::code::unsupported_api_version);
    EXPECT_EQ(reply.error->message, "Версия API не поддерживается");
    EXPECT_EQ(s.services_taken, 0);

    // With the slot filled, the same listing request gets past that check and fails on its version
    // instead.
    s.slot_filled = true;
    reply = call("list_dictionaries", R"({"api_version":2,"data":{"limit":5}})", s);
    EXPECT_EQ(reply.error->code, model::code::unsupported_api_version);
    EXPECT_TRUE(s.ran.empty());
    EXPECT_EQ(reply.kind, CommandReply::Kind::failure);
    // The failure goes back as the record's JSON value: members in name order.
    EXPECT_EQ(reply.text, R"({"code":"unsupported_api_version","details":null,"job_id":null,)"
                          R"("message":"Версия API не поддерживается","retryable":false})");
}

TEST(CommandRoad, ValidationCommandsRefuseAfterTheVersion) {
    StubCommands s;
    // Each request has a valid version and readable data, so the refusal can't come from an
    // earlier step.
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
        // Two of the seven names start with this prefix, validation_core_files and
        // validation_core_plan, and they share the error code but have their own message.
        const bool core = std::string_view(name).starts_with("validation_core");
        EXPECT_EQ(reply.error->message,
                  core ? "Недоступно в обычной сборке" : "Проверочный API отключён");
    }
    // Both the version and the command are unacceptable here, and the version error wins.
    const auto reply = call("validation_finish", R"([3,{"report":null,"exit_code":0}])", s);
    EXPECT_EQ(reply.error->code, model::code::unsupported_api_version);
    EXPECT_TRUE(s.ran.empty());
}

// Missing data, null data and a given string must each lead to an answer, unlike list_groups
// above, where missing data is rejected.
TEST(CommandRoad, OptionalDataMayBeAbsent) {
    StubCommands s;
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
    // The 200 brackets are closed again below, so the text is well formed and its depth is the
    // only reason to refuse it. The reply is a rejection and not the disabled error, which shows
    // that reading comes first.
    for (int i = 0; i < 200; ++i)
        deep += "[";
    for (int i = 0; i < 200; ++i)
        deep += "]";
    deep += R"(,"exit_code":0}})";
    const auto reply = call("validation_finish", deep, s);
    EXPECT_EQ(reply.kind, CommandReply::Kind::rejection);
    EXPECT_EQ(reply.text,
              "invalid args `request` for command `validation_finish`: recursion limit exceeded");
}

TEST(CommandRoad, AnswerOfTheWrongKindIsAWriterFailure) {
    StubCommands s;
    // The stub returns a bool where get_job needs a job. The mismatch surfaces when the answer is
    // written, after the command has been called, and must end as a rejection rather than as an
    // answer.
    s.answer = [] { return AnswerData(true); };
    const auto reply = call("get_job", R"([1,"j"])", s);
    EXPECT_EQ(reply.kind, CommandReply::Kind::rejection);
}

}  // namespace
}  // namespace wordmere::records
