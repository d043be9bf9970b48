/*
 * Sends a module_call request through the command dispatch with stubs behind it. The request text
 * becomes a UiCall, the stub body hands that to the module dispatch, and the answer or error
 * returns in the command reply.
 */
#include <gtest/gtest.h>

#include <utility>
#include <variant>

#include "road_stubs.hpp"
#include "wordmere/records/dispatch.hpp"

namespace wordmere::records {
namespace {

using testing::call;
using testing::StubCommands;
using testing::StubMethods;

TEST(ModuleCall, ThroughTheCommandRoad) {
    // The page's `module_call` hands the method to the module road and answers its value as text.
    StubMethods m;
    m.answer = [] { return AnswerData(Json{{"name", "Wordmere"}}); };
    StubCommands s;
    // The lambda holds the method stub by reference, so the stub must outlive the calls below.
    s.body = [&](const CommandEntry& b, RequestData data) -> Result<BodyAnswer> {
        EXPECT_EQ(b.name, "module_call");
        auto call = std::get<UiCall>(std::move(data));
        auto answer = dispatch_module_method(call.call_id, call.method, call.args, m);
        // The error is passed on unchanged, which is how the module's own code reaches the command
        // reply checked at the end.
        if (!answer) return std::unexpected(answer.error());
        return BodyAnswer{AnswerData(std::move(*answer)), 0.0};
    };
    auto reply =
        call("module_call",
             R"({"api_version":1,"data":{"session":"s","call_id":"1","method":"host_info",)"
             R"("args":null}})",
             s);
    EXPECT_EQ(reply.text, R"({"api_version":1,"data":{"name":"Wordmere"},"t_service_ms":0.0})");

    // An unknown method name is reported as a denied permission, not as a malformed request.
    reply = call("module_call",
                 R"({"api_version":1,"data":{"session":"s","call_id":"1","method":"drop_tables",)"
                 R"("args":{}}})",
                 s);
    ASSERT_EQ(reply.kind, CommandReply::Kind::failure);
    EXPECT_EQ(reply.error->code, model::code::module_permission_denied);
}

}  // namespace
}  // namespace wordmere::records
