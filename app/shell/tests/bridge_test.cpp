/*
 * Tests the page side of the bridge: reading a posted text into a PageMessage, routing a call, and
 * wrapping its answer in an envelope. The Routing fixture sends calls through route_page_call,
 * which consults the permission list before the call can reach the dispatcher or the shell command
 * handler. A RecordingSink catches the reply, so a test compares the kind and text of the outcome.
 * Subscriptions and the log of shell calls live in the fixture, which is how a test sees what a
 * call left behind.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/fake_shell.hpp"
#include "wordmere/shell/bridge.hpp"

namespace {

using namespace wordmere;
using namespace wordmere::shell;
using nlohmann::json;
using shell::testing::FakeShell;
using shell::testing::Outcome;
using shell::testing::RecordingSink;

class Routing : public ::testing::Test {
  protected:
    // Each call gets its own sink, shared with the Reply so that it still exists when a worker
    // thread answers. The default Caller is one the permission list accepts: the permitted calls
    // below pass none.
    std::optional<Outcome> route(std::string command, json args, Caller caller = {}) {
        auto sink = std::make_shared<RecordingSink>();
        Call call{std::move(command), std::move(args), &app_, Reply(sink)};
        route_page_call(app_.config().permissions, dispatcher_, shell_commands_, caller,
                        std::move(call));
        return sink->wait();
    }

    FakeShell app_;
    // Declared before the dispatcher that is built on it, so the dispatcher is destroyed first.
    CommandRuntime runtime_{1, 1};
    Dispatcher dispatcher_{runtime_};
    EventSubscriptions subscriptions_;
    std::vector<std::string> shell_calls_;
    // Logs the name before handling it, so an empty shell_calls_ proves that a refused call never
    // got as far as the shell.
    ShellCommandHandler shell_commands_ = [this](std::string_view name, const json& args,
                                                 Reply& r) {
        shell_calls_.emplace_back(name);
        return handle_event_command(subscriptions_, name, args, r);
    };
};

TEST_F(Routing, ThePermissionListComesBeforeEverything) {
    const json request = {{"request", {{"api_version", 1}, {"data", nullptr}}}};
    struct Case {
        std::string command;
        Caller caller;
    };
    // The first four fail with the default caller, so the command name is the cause. The rest use
    // names that the default caller may call, host_info and shell:event|listen, and fail because
    // of another label or a remote origin.
    const Case refused[] = {
        {"validation_finish", {}},
        {"no_such_command", {}},
        {"shell:event|emit", {}},
        {"shell:window|minimize", {}},
        {"host_info", {"settings", "settings", CallOrigin::local}},
        {"host_info", {"main", "main", CallOrigin::remote}},
        {"shell:event|listen", {"main", "main", CallOrigin::remote}},
    };
    for (const auto& c : refused) {
        const auto out = route(c.command, request, c.caller);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->kind, Outcome::Kind::refusal);
        // A name that does not exist gets the same permission text as a forbidden one, so the
        // answer does not tell the page which commands exist.
        EXPECT_EQ(out->text, permission_refusal(c.command)) << c.command;
    }
    EXPECT_TRUE(shell_calls_.empty());
}

TEST_F(Routing, PermittedCallsReachTheirHandler) {
    // An application command reaches the dispatcher (here: no state is registered yet).
    const auto app = route("host_info", {{"request", {{"api_version", 1}, {"data", nullptr}}}});
    // The call passed the permission list: this text comes from binding the command's arguments,
    // which starts with the shared state.
    EXPECT_EQ(app->text,
              "command host_info: the shared state of argument `state` is not registered");
    // A shell command reaches the shell.
    const auto id = route("shell:event|listen", {{"event", "window:focus"}});
    EXPECT_EQ(id->kind, Outcome::Kind::value);
    EXPECT_TRUE(subscriptions_.wants("window:focus"));
    // A permitted shell name that nobody handles is the no-such-command refusal.
    const auto drag = route("shell:window|start_dragging", json::object());
    EXPECT_EQ(drag->text, no_such_command_refusal("shell:window|start_dragging"));
}

// Two listeners on one event get separate ids, and the event stays wanted until both ids are
// removed. Dropping the event at the first unlisten would silence the listener that is left.
TEST_F(Routing, EventSubscriptionsOfALoad) {
    const auto first = route("shell:event|listen", {{"event", "window:drag-drop"}});
    const auto second = route("shell:event|listen", {{"event", "window:drag-drop"}});
    ASSERT_EQ(first->kind, Outcome::Kind::value);
    EXPECT_NE(first->text, second->text);
    EXPECT_TRUE(subscriptions_.wants("window:drag-drop"));
    // The answer's text is the id written out, so it is turned back into a number for the request.
    // A successful unlisten answers null.
    EXPECT_EQ(route("shell:event|unlisten",
                    {{"event", "window:drag-drop"}, {"id", std::stoull(first->text)}})
                  ->text,
              "null");
    EXPECT_TRUE(subscriptions_.wants("window:drag-drop"));
    route("shell:event|unlisten",
          {{"event", "window:drag-drop"}, {"id", std::stoull(second->text)}});
    EXPECT_FALSE(subscriptions_.wants("window:drag-drop"));

    // Refused event names, in order: missing, not a text, empty, with a space in it, and 200
    // characters long.
    for (const json& bad : {json::object(), json{{"event", 3}}, json{{"event", ""}},
                            json{{"event", "bad name"}}, json{{"event", std::string(200, 'a')}}}) {
        EXPECT_EQ(route("shell:event|listen", bad)->kind, Outcome::Kind::refusal) << bad;
    }
    // The event name alone is not enough here: without an id there is no telling which listener
    // should go.
    EXPECT_EQ(route("shell:event|unlisten", {{"event", "x"}})->kind, Outcome::Kind::refusal);
    // Used directly, without routing: clear() ends subscriptions without needing their ids.
    subscriptions_.listen("job_event");
    subscriptions_.clear();
    EXPECT_FALSE(subscriptions_.wants("job_event"));
}

// Malformed is kept for texts that are not a JSON object. A call with odd members is still a call:
// a command that is not a text reads as the empty name, and missing arguments read as an empty
// object.
TEST(PageMessages, ReadFromTheTextThePagePosts) {
    using Kind = PageMessage::Kind;
    struct Case {
        const char* name;
        const char* text;
        Kind kind;
        const char* command;
        // No value stands both for a missing token and for one that is not a text, such as 7.
        // Reading does not refuse either of them.
        std::optional<std::string> token;
        json args;
    };
    const Case cases[] = {
        {"a call",
         R"({"token":"t1","cmd":"host_info","args":{"request":{"api_version":1}}})",
         Kind::call,
         "host_info",
         "t1",
         {{"request", {{"api_version", 1}}}}},
        {"members in any order", R"({"args":{},"cmd":"list_jobs","token":"t"})", Kind::call,
         "list_jobs", "t", json::object()},
        {"no arguments", R"({"token":"t","cmd":"list_jobs"})", Kind::call, "list_jobs", "t",
         json::object()},
        // Arguments that are no object reach the wrapper, which refuses them with its own text.
        {"arguments not an object",
         R"({"token":"t","cmd":"list_jobs","args":[1]})",
         Kind::call,
         "list_jobs",
         "t",
         {1}},
        {"no capability", R"({"cmd":"host_info","args":{}})", Kind::call, "host_info", std::nullopt,
         json::object()},
        {"capability not a text", R"({"token":7,"cmd":"host_info"})", Kind::call, "host_info",
         std::nullopt, json::object()},
        {"name not a text", R"({"token":"t","cmd":["host_info"]})", Kind::call, "", "t",
         json::object()},
        {"the capability asked for", R"({"hello":true})", Kind::hello, "", std::nullopt,
         json::object()},
        {"not JSON", R"({"token":"t","cmd":"host_info")", Kind::malformed, "", std::nullopt,
         json::object()},
        {"not an object", R"(["host_info"])", Kind::malformed, "", std::nullopt, json::object()},
        {"a JSON text", R"("{\"cmd\":\"host_info\"}")", Kind::malformed, "", std::nullopt,
         json::object()},
        {"empty", "", Kind::malformed, "", std::nullopt, json::object()},
    };
    for (const auto& c : cases) {
        const PageMessage m = read_page_message(c.text);
        EXPECT_EQ(m.kind, c.kind) << c.name;
        EXPECT_EQ(m.command, c.command) << c.name;
        EXPECT_EQ(m.token, c.token) << c.name;
        EXPECT_EQ(m.args, c.args) << c.name;
    }
}

// Each stray byte becomes one U+FFFD: AA F0 9F gives three of them, although F0 9F could begin a
// valid four-byte character.
TEST(Envelopes, AnswersAreAlwaysUtf8) {
    // Starts as true so that the first call has to write false, and not merely leave the flag
    // alone.
    bool repaired = true;
    EXPECT_EQ(value_envelope(R"({"a":"é"})", &repaired), R"({"ok":true,"value":{"a":"é"}})");
    EXPECT_FALSE(repaired);
    // A string whose bytes are not UTF-8 is read as the lossy reading reads it.
    EXPECT_EQ(value_envelope("{\"a\":\"x\xAA\xF0\x9F\"}", &repaired),
              "{\"ok\":true,\"value\":{\"a\":\"x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"}}");
    EXPECT_TRUE(repaired);
    EXPECT_EQ(error_envelope("{\"message\":\"\xC3\"}", &repaired),
              "{\"ok\":false,\"error\":{\"message\":\"\xEF\xBF\xBD\"}}");
    EXPECT_TRUE(repaired);
    // The flag may be left out, and the repaired envelope still parses as JSON.
    EXPECT_TRUE(json::accept(value_envelope("[\"\xFF\xFE\"]")));
}

// An empty poll needs both a polling command and an object whose data is an empty list, so
// list_jobs with the same answer does not count. An answer that does not parse gives false and no
// exception.
TEST(Envelopes, OnlyPollsThatFoundNothingAreEmptyPolls) {
    struct Case {
        const char* name;
        const char* command;
        const char* answer;
        bool empty_poll;
    };
    const Case cases[] = {
        {"no job events", "module_events", R"({"api_version":1,"data":[],"t_service_ms":0.1})",
         true},
        {"no probe requests", "module_probe_requests",
         R"({"api_version":1,"data":[],"t_service_ms":null})", true},
        {"job events", "module_events", R"({"api_version":1,"data":[{"job_id":"j"}]})", false},
        {"another command", "list_jobs", R"({"api_version":1,"data":[]})", false},
        {"data not a list", "module_events", R"({"api_version":1,"data":null})", false},
        {"not an envelope", "module_events", "[]", false},
        {"not JSON", "module_probe_requests", "{", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_empty_poll_answer(c.command, c.answer), c.empty_poll) << c.name;
    }
}

}  // namespace
