/*
 * Tests the path of a command from invoke_dispatch to its single reply. A Call carries a name,
 * JSON arguments, the shell and a Reply; the dispatcher finds the wrapper for the name, binds
 * shared states and the request, checks the API version and runs the body set for that command.
 * The RecordingSink behind the Reply tells three outcomes apart: a value, an error written as
 * JSON, and a refusal in plain text. Most tests use the Dispatch fixture, while those that need a
 * pool without threads build their own runtime and dispatcher.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "support/fake_shell.hpp"
#include "wordmere/records/command_table.hpp"
#include "wordmere/shell/bodies.hpp"
#include "wordmere/shell/dispatcher.hpp"

namespace {

using namespace wordmere;
using namespace wordmere::shell;
using nlohmann::json;
using shell::testing::FakeShell;
using shell::testing::Outcome;
using shell::testing::RecordingSink;

// The fakes only have to exist, so that the service slots are not empty. The tests replace the
// command bodies, not the services.
struct FakeDesktop : DesktopService {};
struct FakeUi : ModuleUiService {
    void close_export_jobs() override {}
    void page_closed() override {}
};
struct FakeControl : ModuleOperationController {};
struct FakeRuntime : CoreUpdateRuntime {};

// The search and import requests carry api_version beside their own fields, without the "data"
// member that the other requests use.
const json kSearch = json::parse(
    R"({"api_version":1,"request_id":"r1","query":"дом","mode":"exact","scope":{"type":"all"},"limit":5})");
const json kImport =
    json::parse(R"({"api_version":1,"source_selection_id":"s1","encoding":"auto"})");

// A request that reads for the command, where its data is simple enough to build here.
std::optional<json> readable_request(std::string_view name) {
    // The result is dereferenced unchecked, so the name must come from the records table.
    const auto* b = records::find_command(name);
    // These kinds fix the shape of the data by themselves, so one sample serves every command of
    // that kind.
    switch (b->request) {
        case records::RequestKind::none:
            return json{{"api_version", 1}, {"data", nullptr}};
        case records::RequestKind::text:
            return json{{"api_version", 1}, {"data", "x"}};
        case records::RequestKind::optional_text:
            return json{{"api_version", 1}, {"data", nullptr}};
        case records::RequestKind::u64:
            return json{{"api_version", 1}, {"data", 5}};
        case records::RequestKind::semver:
            return json{{"api_version", 1}, {"data", "1.2.3"}};
        default:
            break;
    }
    // The remaining kinds depend on the command, so their samples are chosen by name.
    if (name == "search_entries") return kSearch;
    if (name == "start_import") return kImport;
    if (name == "list_dictionaries" || name == "list_groups" || name == "list_jobs") {
        return json{{"api_version", 1}, {"data", {{"limit", 5}}}};
    }
    if (name == "validation_source") {
        return json{{"api_version", 1}, {"data", {{"main", "/m"}, {"attachments", json::array()}}}};
    }
    // No sample for this command: the caller then skips the part of its test that needs a request
    // which reads.
    return std::nullopt;
}

// Runs calls against a fake shell. States are not registered up front, because several tests
// depend on a state being absent; a test calls fill_states or register_empty_states when it needs
// them.
class Dispatch : public ::testing::Test {
  protected:
    // Registers every state with a service inside, so that a call gets past binding and past the
    // slot checks to its body.
    void fill_states() {
        auto& s = app_.states();
        s.manage(std::make_shared<DesktopSlot>(std::make_shared<FakeDesktop>()));
        s.manage(std::make_shared<WorkingFolderLocation>(WorkingFolderLocation{
            "/d/profile/location.json", "/home/u/Words/profile", "/d", true}));
        auto ui = std::make_shared<ModuleUiState>();
        ui->service.set(std::make_shared<FakeUi>());
        s.manage(ui);
        auto control = std::make_shared<ModuleControlState>();
        control->controller.set(std::make_shared<FakeControl>());
        s.manage(control);
        auto core = std::make_shared<CoreUpdateState>();
        core->runtime.set(std::make_shared<FakeRuntime>());
        s.manage(core);
    }
    // The states are registered but their slots hold no service. That is a different case from an
    // unregistered state: a missing state is a refusal in plain text, an empty slot is the error
    // of its area.
    void register_empty_states() {
        auto& s = app_.states();
        s.manage(std::make_shared<DesktopSlot>());
        s.manage(std::make_shared<ModuleUiState>());
        s.manage(std::make_shared<ModuleControlState>());
        s.manage(std::make_shared<CoreUpdateState>());
        s.manage(std::make_shared<WorkingFolderLocation>(
            WorkingFolderLocation{"", "/w/profile", "", false}));
    }

    // The sink is shared with the Reply, so a test may look at it before, during or after the
    // answer.
    struct Sent {
        bool handled;
        std::shared_ptr<RecordingSink> sink;
    };
    // Returns as soon as the dispatch does, without waiting for an answer. The arguments go in as
    // given, so a test can leave out or spoil the request member.
    Sent send(std::string name, json args) {
        auto sink = std::make_shared<RecordingSink>();
        Call call{std::move(name), std::move(args), &app_, Reply(sink)};
        const bool handled = dispatcher_.invoke_dispatch(std::move(call));
        return {handled, sink};
    }
    // Wraps the request in its argument object and waits for the outcome. If none comes, the
    // expectation fails and a stand-alone refusal is returned, so the caller can go on without
    // reading an empty optional.
    Outcome answer(std::string name, json request) {
        auto sent = send(std::move(name), {{"request", std::move(request)}});
        EXPECT_TRUE(sent.handled);
        auto outcome = sent.sink->wait();
        EXPECT_TRUE(outcome);
        return outcome.value_or(Outcome{Outcome::Kind::refusal, "no answer"});
    }
    static json error_of(const Outcome& o) {
        EXPECT_EQ(o.kind, Outcome::Kind::error) << o.text;
        // With exceptions switched off, a text that is not JSON gives a discarded value, and the
        // caller's comparison fails instead of the test being thrown out of.
        return json::parse(o.text, nullptr, false);
    }
    // Makes each body fail with the code "reached" and the name of the entry it was invoked for. A
    // call that ends at the wrong wrapper then shows up as a wrong message.
    void answer_every_body_with_its_name() {
        for (const auto& c : records::commands()) {
            dispatcher_.set_body(
                c.name, {[](const Invocation& inv, records::RequestData) {
                    return model::Result<records::BodyAnswer>(std::unexpected(
                        model::AppError::make("reached", std::string(inv.entry->name))));
                }});
        }
    }

    // Order matters: members are destroyed in reverse, so the dispatcher goes first, then its
    // threads, and last the shell that the calls point to.
    FakeShell app_;
    CommandRuntime runtime_{2, 2};
    Dispatcher dispatcher_{runtime_};
};

TEST_F(Dispatch, EveryNameReachesItsOwnWrapper) {
    fill_states();
    answer_every_body_with_its_name();
    for (const auto& c : records::commands()) {
        // Its own wrapper reads its own request: the refusal names the command.
        const auto missing = send(std::string(c.name), json::object()).sink->wait();
        ASSERT_TRUE(missing) << c.name;
        EXPECT_EQ(missing->text, "invalid args `request` for command `" + std::string(c.name) +
                                     "`: command " + std::string(c.name) +
                                     " missing required key request");
        const auto request = readable_request(c.name);
        if (!request) continue;
        // restart_core gives no answer on success, so waiting for one would be pointless. The loop
        // polls the restart count instead, for 200 steps of 10 ms, about two seconds at most.
        if (c.name == "restart_core") {
            auto sent = send(std::string(c.name), {{"request", *request}});
            for (int i = 0; i < 200 && app_.restart_count() == 0; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            EXPECT_EQ(app_.restart_count(), 1);
            EXPECT_FALSE(sent.sink->now());
            continue;
        }
        const auto e = error_of(answer(std::string(c.name), *request));
        // Validation commands answer by themselves, so the body installed above must not be
        // reached even though one is set.
        if (c.validation()) {
            EXPECT_EQ(e["code"], model::code::validation_disabled) << c.name;
        } else {
            EXPECT_EQ(e["code"], "reached") << c.name;
            EXPECT_EQ(e["message"], c.name);
        }
    }
}

TEST_F(Dispatch, NamesThatAreNotCommandsAreLeftToTheShell) {
    // list_import_formats is well formed but not in the table; the others differ from get_job by
    // case, separator, a space or a missing letter, and the last is empty.
    for (const auto* name :
         {"Get_job", "get-job", "get_job ", "get_jo", "list_import_formats", ""}) {
        auto sink = std::make_shared<RecordingSink>();
        Call call{name, {{"request", {{"api_version", 1}, {"data", "x"}}}}, &app_, Reply(sink)};
        // The call is read again after std::move, so this holds only while the dispatcher leaves a
        // call it turns down unconsumed.
        EXPECT_FALSE(dispatcher_.invoke_dispatch(std::move(call))) << name;
        EXPECT_TRUE(call.reply.pending()) << name;  // untouched, for the shell's own refusal
        EXPECT_FALSE(sink->now());
    }
}

TEST_F(Dispatch, WorkingFolderIsAnsweredBeforeDispatchReturns) {
    fill_states();
    auto sent = send("working_folder", {{"request", {{"api_version", 1}, {"data", nullptr}}}});
    ASSERT_TRUE(sent.handled);
    // now() does not wait, so an answer here must have been given during the dispatch itself.
    const auto out = sent.sink->now();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->text,
              "{\"api_version\":1,\"data\":{\"path\":{\"encoding\":\"unix_bytes\",\"value\":"
              "\"L2hvbWUvdS9Xb3Jkcw==\"},\"display\":\"/home/u/Words\"},\"t_service_ms\":0.0}");

    // Any other command answers from its own task, later.
    std::promise<void> release;
    // A shared future can be copied, which the body's closure needs; the copies all open on the
    // one set_value below.
    auto gate = release.get_future().share();
    dispatcher_.set_body("get_job", {[gate](const Invocation&, records::RequestData) {
                             gate.wait();
                             return model::Result<records::BodyAnswer>(model::fail("done", "x"));
                         }});
    auto later = send("get_job", {{"request", {{"api_version", 1}, {"data", "j"}}}});
    EXPECT_TRUE(later.handled);
    // The body is still held at the gate, so no answer can exist yet, however the threads are
    // scheduled. Without the gate this check would be a race.
    EXPECT_FALSE(later.sink->now());
    release.set_value();
    EXPECT_TRUE(later.sink->wait());
}

TEST_F(Dispatch, WorkingFolderWithoutAParent) {
    // The test keeps its own pointer to the registered state, so changing library_folder below
    // changes what the next call reads.
    const auto location =
        std::make_shared<WorkingFolderLocation>(WorkingFolderLocation{"", "", "", false});
    app_.states().manage(location);
    // A relative profile folder, and the root as the profile folder.
    for (const char* library : {"profile", "/"}) {
        SCOPED_TRACE(library);
        // The working folder is the parent of this path. "profile" has no parent part, and the
        // root has no folder above it, so both end in the same error.
        location->library_folder = library;
        const auto e = error_of(answer("working_folder", {{"api_version", 1}, {"data", nullptr}}));
        EXPECT_EQ(e["code"], model::code::invalid_working_folder);
        EXPECT_EQ(e["message"], "У профиля нет рабочей папки");
    }
}

TEST_F(Dispatch, BindingRefusalsAreTextsAndNothingRuns) {
    // Atomic because the bodies would run on pool threads.
    std::atomic<int> ran{0};
    for (const auto& c : records::commands()) {
        dispatcher_.set_body(c.name, {[&ran](const Invocation&, records::RequestData) {
                                 ++ran;
                                 return model::Result<records::BodyAnswer>(model::fail("ran", "x"));
                             }});
    }
    // The shared states come first, before the request is looked at.
    EXPECT_EQ(answer("host_info", "not even a request").text,
              "command host_info: the shared state of argument `state` is not registered");
    // With the location now registered, the refusal moves on to the next missing state, the one
    // for argument `desktop`.
    app_.states().manage(std::make_shared<WorkingFolderLocation>());
    EXPECT_EQ(
        answer("move_working_folder", json::object()).text,
        "command move_working_folder: the shared state of argument `desktop` is not registered");
    fill_states();

    // Each request fails while being read: it is missing or not an object, has a version that is a
    // text or negative, has data of the wrong type, or lacks fields. For example, "1.2" is refused
    // because a version needs three numbers.
    const std::pair<std::string, json> cases[] = {
        {"host_info", json::object()},
        {"host_info", json::array()},
        {"host_info", {{"request", "text"}}},
        {"host_info", {{"request", {{"api_version", "1"}, {"data", nullptr}}}}},
        {"host_info", {{"request", {{"api_version", -1}, {"data", nullptr}}}}},
        {"host_info", {{"request", {{"api_version", 1}, {"data", 3}}}}},
        {"get_job", {{"request", {{"api_version", 1}, {"data", 3}}}}},
        {"list_jobs", {{"request", {{"api_version", 1}, {"data", "x"}}}}},
        {"validation_rollback_modules", {{"request", {{"api_version", 1}, {"data", 1.5}}}}},
        {"install_online_core_update", {{"request", {{"api_version", 1}, {"data", "1.2"}}}}},
        {"search_entries", {{"request", {{"query", "x"}}}}},
    };
    // All of these refusals share one prefix that names the command; what follows it depends on
    // the defect, so only the prefix is compared.
    for (const auto& [command, args] : cases) {
        auto sent = send(command, args);
        ASSERT_TRUE(sent.handled);
        const auto out = sent.sink->wait();
        ASSERT_TRUE(out);
        EXPECT_EQ(out->kind, Outcome::Kind::refusal) << command << " " << args;
        EXPECT_TRUE(out->text.starts_with("invalid args `request` for command `" + command + "`: "))
            << out->text;
    }
    // Checked last, after all calls have been answered, so it covers the missing states as well as
    // the unreadable requests.
    EXPECT_EQ(ran.load(), 0);
}

// A wrong version is an error and not a refusal: the request was readable, but it is not served.
// The cases cover an ordinary command, the one answered at once, the restart, a validation command
// and both requests without a data member.
TEST_F(Dispatch, OnlyVersionOneIsServed) {
    fill_states();
    answer_every_body_with_its_name();
    json search = kSearch, import = kImport;
    // Here the version sits at the top of the request itself, so the sample is changed in place.
    search["api_version"] = 2;
    import["api_version"] = 2;
    const std::pair<std::string, json> cases[] = {
        {"host_info", {{"api_version", 2}, {"data", nullptr}}},
        {"working_folder", {{"api_version", 2}, {"data", nullptr}}},
        {"restart_core", {{"api_version", 2}, {"data", nullptr}}},
        {"validation_probe_module", {{"api_version", 2}, {"data", "x"}}},
        {"search_entries", search},
        {"start_import", import},
    };
    for (const auto& [command, request] : cases) {
        const auto e = error_of(answer(command, request));
        EXPECT_EQ(e["code"], model::code::unsupported_api_version) << command;
        EXPECT_EQ(e["message"], "Версия API не поддерживается");
    }
    // The restart_core call with version 2 was answered with an error, and must not have restarted
    // the shell as well.
    EXPECT_EQ(app_.restart_count(), 0);
}

TEST_F(Dispatch, BodiesGetTheirReadRecord) {
    fill_states();
    std::string query;
    // std::get throws if the variant holds another record type, so a wrongly read request would
    // end as an internal error and not as "seen".
    dispatcher_.set_body("search_entries", {[&query](const Invocation&, records::RequestData data) {
                             query = std::get<records::SearchRequest>(data).query;
                             return model::Result<records::BodyAnswer>(model::fail("seen", "x"));
                         }});
    EXPECT_EQ(error_of(answer("search_entries", kSearch))["code"], "seen");
    // Read only after the answer has arrived, by which time the body that writes it has returned.
    EXPECT_EQ(query, "дом");
}

TEST_F(Dispatch, MissingServicesAnswerTheirAreasError) {
    register_empty_states();
    struct Case {
        const char* command;
        json data;
        std::string_view code;
        const char* message;
    };
    // One area, one error: commands that need the same slot share its code. Module calls share a
    // code too, but the operation commands use a message of their own. open_donation needs no
    // shared state; it fails here over its address, which DonationPages sets and this test does
    // not.
    const Case cases[] = {
        {"list_dictionaries",
         {{"limit", 5}},
         model::code::core_profile_closed,
         "Служба профиля закрыта для обновления Core"},
        {"host_info", nullptr, model::code::core_profile_closed,
         "Служба профиля закрыта для обновления Core"},
        {"module_reader", nullptr, model::code::module_runtime_unconfigured,
         "Для модулей не настроено доверие сборки"},
        {"module_close", "s", model::code::module_runtime_unconfigured,
         "Для модулей не настроено доверие сборки"},
        {"get_module_operation", "op", model::code::module_runtime_unconfigured,
         "В этой сборке не настроен публичный корень доверия модулей"},
        {"core_update_status", nullptr, model::code::core_updater_unconfigured,
         "В этой сборке не настроены ключи доверия обновлений Core"},
        {"install_online_core_update", "1.0.0", model::code::core_updater_unconfigured,
         "В этой сборке не настроены ключи доверия обновлений Core"},
        {"open_donation", "en", model::code::donation_unavailable,
         "Некорректная ссылка для пожертвований"},
    };
    for (const auto& c : cases) {
        const auto e = error_of(answer(c.command, {{"api_version", 1}, {"data", c.data}}));
        EXPECT_EQ(e["code"], c.code) << c.command;
        EXPECT_EQ(e["message"], c.message) << c.command;
    }
    // The version is checked before the slot where the command says so.
    EXPECT_EQ(error_of(answer("cleanup", {{"api_version", 2}, {"data", nullptr}}))["code"],
              model::code::unsupported_api_version);
}

TEST_F(Dispatch, AServiceWithoutABodyIsRefusedNeverAnswered) {
    fill_states();
    // The service is present but no body was set. The caller gets a refusal that names the
    // command, and not an empty value that could pass for a real answer.
    const auto out = answer("host_info", {{"api_version", 1}, {"data", nullptr}});
    EXPECT_EQ(out.kind, Outcome::Kind::refusal);
    EXPECT_EQ(out.text, "command host_info has no handler in this build");
}

TEST_F(Dispatch, AFaultingBodyFailsOnlyItsOwnCall) {
    fill_states();
    // The return type is spelled out because the lambda only throws; it would otherwise be deduced
    // as void and not fit the body's signature.
    dispatcher_.set_body(
        "cleanup",
        {[](const Invocation&, records::RequestData) -> model::Result<records::BodyAnswer> {
            throw std::runtime_error("boom");
        }});
    dispatcher_.set_body(
        "cleanup_size", {[](const Invocation&, records::RequestData) {
            return model::Result<records::BodyAnswer>(records::BodyAnswer{std::uint64_t{42}});
        }});
    // Both calls are sent before either is waited for, so the failing body runs alongside a
    // healthy one. The text of the exception, "boom", does not appear in the answer; the page gets
    // a general message.
    auto bad = send("cleanup", {{"request", {{"api_version", 1}, {"data", nullptr}}}});
    auto good = send("cleanup_size", {{"request", {{"api_version", 1}, {"data", nullptr}}}});
    const auto e = error_of(*bad.sink->wait());
    EXPECT_EQ(e["code"], model::code::internal_error);
    EXPECT_EQ(e["message"], "Фоновая операция завершилась с ошибкой");
    // The number is written without quotes, and a body that gives no service time is reported with
    // 0.0.
    EXPECT_EQ(good.sink->wait()->text, "{\"api_version\":1,\"data\":42,\"t_service_ms\":0.0}");
}

// A pool without threads drops every call it is handed; each is answered as a failed
// background task, never left unanswered.
TEST(DispatchWithoutThreads, ADroppedCallIsAFailedBackgroundTask) {
    struct Case {
        const char* name;
        std::size_t workers;
        std::size_t blocking;
    };
    // The command needs both pools: a task on a worker thread and a body on a blocking thread.
    // Taking away either one drops the call at a different point.
    const Case cases[] = {{"no worker thread", 0, 1}, {"no blocking thread", 1, 0}};
    for (const auto& c : cases) {
        FakeShell app;
        app.states().manage(std::make_shared<DesktopSlot>(std::make_shared<FakeDesktop>()));
        CommandRuntime runtime(c.workers, c.blocking);
        Dispatcher dispatcher(runtime);
        bool ran = false;
        dispatcher.set_body(
            "cleanup_size", {[&](const Invocation&, records::RequestData) {
                ran = true;
                return model::Result<records::BodyAnswer>(records::BodyAnswer{std::uint64_t{1}});
            }});
        auto sink = std::make_shared<RecordingSink>();
        // The dispatch still reports the call as taken, because the name is a command; the failure
        // arrives through the reply.
        ASSERT_TRUE(
            dispatcher.invoke_dispatch(Call{"cleanup_size",
                                            {{"request", {{"api_version", 1}, {"data", nullptr}}}},
                                            &app,
                                            Reply(sink)}));
        const auto out = sink->wait();
        ASSERT_TRUE(out) << c.name;
        ASSERT_EQ(out->kind, Outcome::Kind::error) << c.name << ": " << out->text;
        const auto e = json::parse(out->text);
        EXPECT_EQ(e["code"], model::code::internal_error) << c.name;
        EXPECT_EQ(e["message"], "Фоновая операция завершилась с ошибкой") << c.name;
        // Guards against a double reply, one from the dropped task and another from the code that
        // handed it over.
        EXPECT_EQ(sink->answers(), 1) << c.name;
        EXPECT_FALSE(ran) << c.name;
    }
}

// One `module_events` poll of session "s1" and its answer.
std::optional<Outcome> poll_events(Dispatcher& dispatcher, FakeShell& app) {
    auto sink = std::make_shared<RecordingSink>();
    const bool taken = dispatcher.invoke_dispatch(Call{
        "module_events", {{"request", {{"api_version", 1}, {"data", "s1"}}}}, &app, Reply(sink)});
    // The name was not taken as a command, so no answer will come and waiting for it would be
    // useless.
    if (!taken) return std::nullopt;
    return sink->wait();
}

// A blocking body's light check keeps the calls it answers true for in the wrapper's task. With
// no thread for blocking work, a call that reaches that pool is a failed background task, so
// the answer tells where the body ran.
TEST(DispatchLightCalls, OnlyCallsJudgedLightStayInTheWrappersTask) {
    struct Case {
        const char* name;
        std::optional<bool> light;  // none: the body has no light check
        bool throws;
        bool runs;
    };
    // Only "judged light" can produce a value. The other three end in the same error, since the
    // body never runs for them.
    const Case cases[] = {
        {"judged light", true, false, true},
        {"judged heavy", false, false, false},
        {"no light check", std::nullopt, false, false},
        {"a check that throws", true, true, false},
    };
    for (const auto& c : cases) {
        FakeShell app;
        app.states().manage(std::make_shared<ModuleUiState>());
        // One worker thread runs the wrapper; there is none for blocking bodies.
        CommandRuntime runtime(1, 0);
        Dispatcher dispatcher(runtime);
        // Filled by the check and read only after the call has been answered.
        json seen;
        CommandBody body{[](const Invocation&, records::RequestData) {
            return model::Result<records::BodyAnswer>(
                records::BodyAnswer{records::AnswerData(std::vector<records::JobEvent>{})});
        }};
        if (c.light) {
            // The check gets the invocation with its states already bound, and the request as raw
            // JSON. The pointer can be null, so it is tested before use.
            body.light = [&, c](const Invocation& inv, const json* request) {
                EXPECT_NE(inv.module_ui, nullptr) << c.name;
                if (request != nullptr) seen = *request;
                // Thrown after the request was recorded, so the test can still see that the check
                // was called.
                if (c.throws) throw std::runtime_error("check failed");
                return *c.light;
            };
        }
        dispatcher.set_body("module_events", std::move(body));
        const auto out = poll_events(dispatcher, app);
        ASSERT_TRUE(out) << c.name;
        // Shows that the check was consulted for heavy and failing cases too, and that their
        // errors do not come from an earlier stage.
        if (c.light) {
            EXPECT_EQ(seen["data"], "s1") << c.name;
        }
        if (c.runs) {
            ASSERT_EQ(out->kind, Outcome::Kind::value) << c.name << ": " << out->text;
            EXPECT_EQ(json::parse(out->text)["data"], json::array()) << c.name;
        } else {
            ASSERT_EQ(out->kind, Outcome::Kind::error) << c.name << ": " << out->text;
            EXPECT_EQ(json::parse(out->text)["code"], model::code::internal_error) << c.name;
        }
    }
}

// A body's at-once form answers where the call arrives, before the dispatch returns; when it
// cannot (or throws), the call takes its usual road, which here has no thread: a failed
// background task.
TEST(DispatchAtOnce, AnsweredBeforeDispatchReturnsOrLeftToTheRoad) {
    using AtOnce = std::optional<model::Result<records::BodyAnswer>>;
    struct Case {
        const char* name;
        // The result has three forms: a value, an error, or an empty optional when the body cannot
        // answer without waiting. Only the empty one, or an exception, sends the call on its usual
        // road.
        std::function<AtOnce()> at_once;
        Outcome::Kind kind;
        std::string_view code;  // of the error answered; empty for a value
    };
    const Case cases[] = {
        {"answers",
         [] {
             return AtOnce(
                 records::BodyAnswer{records::AnswerData(std::vector<records::JobEvent>{})});
         },
         Outcome::Kind::value,
         {}},
        {"fails", [] { return AtOnce(model::fail("reached", "at once")); }, Outcome::Kind::error,
         "reached"},
        {"would wait", [] { return AtOnce(); }, Outcome::Kind::error, model::code::internal_error},
        {"throws", []() -> AtOnce { throw std::runtime_error("check failed"); },
         Outcome::Kind::error, model::code::internal_error},
    };
    for (const auto& c : cases) {
        FakeShell app;
        app.states().manage(std::make_shared<ModuleUiState>());
        // No threads at all, so a value or the code "reached" can only have come from the at-once
        // form.
        CommandRuntime runtime(0, 0);
        Dispatcher dispatcher(runtime);
        json seen;
        // This error code appears in none of the cases: seeing "body" would mean that the ordinary
        // body had run.
        CommandBody body{[](const Invocation&, records::RequestData) {
            return model::Result<records::BodyAnswer>(
                std::unexpected(model::AppError::make("body", "the usual road never runs here")));
        }};
        // Unlike the light check above, this form receives the request already read into its
        // record, here the session id as a string.
        body.at_once = [&](const Invocation& inv, const records::RequestData& data) {
            EXPECT_NE(inv.module_ui, nullptr) << c.name;
            if (const auto* id = std::get_if<std::string>(&data)) seen = *id;
            return c.at_once();
        };
        dispatcher.set_body("module_events", std::move(body));
        const auto out = poll_events(dispatcher, app);
        ASSERT_TRUE(out) << c.name;
        // The at-once form was tried in every case, including those that then fall back.
        EXPECT_EQ(seen, "s1") << c.name;
        ASSERT_EQ(out->kind, c.kind) << c.name << ": " << out->text;
        if (c.code.empty()) {
            EXPECT_EQ(json::parse(out->text)["data"], json::array()) << c.name;
        } else {
            EXPECT_EQ(json::parse(out->text)["code"], c.code) << c.name;
        }
    }
}

TEST_F(Dispatch, ValidationCommandsAreDisabled) {
    // The services are there and no bodies are set. An ordinary command would be refused for its
    // missing handler, as host_info is above, so an error here shows that these commands need no
    // body.
    fill_states();
    const std::pair<const char*, json> cases[] = {
        {"validation_probe_module", "x"},
        {"validation_rollback_modules", 3},
        {"validation_module_package", "x"},
        {"validation_source", {{"main", "/m"}, {"attachments", json::array()}}},
        {"validation_finish", {{"report", nullptr}, {"exit_code", -1}}},
        {"validation_core_files", {{"previous", "/a"}, {"candidate", "/b"}}},
        {"validation_core_plan", {{"previous", "/a"}, {"candidate", "/b"}}},
    };
    for (const auto& [command, data] : cases) {
        const auto e = error_of(answer(command, {{"api_version", 1}, {"data", data}}));
        // The two commands with this prefix have their own message; the code is the same for all
        // seven.
        const bool core = std::string_view(command).starts_with("validation_core_");
        EXPECT_EQ(e["code"], model::code::validation_disabled) << command;
        EXPECT_EQ(e["message"], core ? "Недоступно в обычной сборке" : "Проверочный API отключён");
        // Marked as not retryable, since repeating the call leads to the same error.
        EXPECT_EQ(e["retryable"], false);
    }
    // None of the calls made the shell open anything.
    EXPECT_TRUE(app_.opened.empty());
}

TEST_F(Dispatch, RestartCoreNeverAnswers) {
    // No states are registered in this test, so restart_core depends on none of them.
    auto sent = send("restart_core", {{"request", {{"api_version", 1}, {"data", nullptr}}}});
    ASSERT_TRUE(sent.handled);
    // The restart is requested from another thread, so the test polls for up to about two seconds
    // and goes on as soon as it is seen.
    for (int i = 0; i < 200 && app_.restart_count() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The fields are read directly from here on, and the lock keeps that apart from the thread
    // that writes them.
    std::lock_guard guard(app_.lock);
    EXPECT_EQ(app_.restarts, 1);
    // The reply is handed to the shell and kept there, still pending. If it were let go instead,
    // the page could receive an answer for a core that is about to restart.
    ASSERT_EQ(app_.held_replies.size(), 1u);
    EXPECT_TRUE(app_.held_replies[0].pending());
    EXPECT_FALSE(sent.sink->now());
}

TEST_F(Dispatch, AnswersAndErrorsAsTheRecordsWriteThem) {
    fill_states();
    // The second member of the body's answer is the service time: 2.5 has to come back as
    // t_service_ms at the end of the text.
    dispatcher_.set_body("list_dictionaries", {[](const Invocation&, records::RequestData) {
                             return model::Result<records::BodyAnswer>(
                                 records::BodyAnswer{records::DictionaryPage{}, 2.5});
                         }});
    // The page itself is a default one, so only the envelope around it is compared and not its
    // fields.
    const auto page = answer("list_dictionaries", {{"api_version", 1}, {"data", {{"limit", 5}}}});
    EXPECT_TRUE(page.text.starts_with("{\"api_version\":1,\"data\":{")) << page.text;
    EXPECT_TRUE(page.text.ends_with(",\"t_service_ms\":2.5}")) << page.text;
    dispatcher_.set_body("get_job", {[](const Invocation&, records::RequestData) {
                             auto e = model::AppError::make(model::code::job_running,
                                                            "Фоновая задача ещё выполняется");
                             e.retryable = true;
                             e.job_id = "j1";
                             return model::Result<records::BodyAnswer>(std::unexpected(e));
                         }});
    const auto e = error_of(answer("get_job", {{"api_version", 1}, {"data", "j1"}}));
    // The whole object is compared, so an extra or missing member fails too. details was never set
    // and is written as null, not left out.
    EXPECT_EQ(e, json::parse(R"({"code":"job_running","message":"Фоновая задача ещё выполняется",
                                 "retryable":true,"job_id":"j1","details":null})"));
}

TEST_F(Dispatch, ConcurrentCallsEachGetTheirOwnAnswer) {
    fill_states();
    // Each answer carries the id from its own request, so replies that were mixed up would show in
    // the message.
    dispatcher_.set_body(
        "get_job", {[](const Invocation&, records::RequestData data) {
            const auto id = std::get<std::string>(data);
            std::this_thread::sleep_for(std::chrono::milliseconds(id == "slow" ? 200 : 1));
            return model::Result<records::BodyAnswer>(model::fail("done", id));
        }});
    // The slow call is sent first, and the fixture has two threads in each pool. With a single
    // blocking thread the fast call would wait behind the slow one.
    auto slow = send("get_job", {{"request", {{"api_version", 1}, {"data", "slow"}}}});
    auto fast = send("get_job", {{"request", {{"api_version", 1}, {"data", "fast"}}}});
    EXPECT_EQ(error_of(*fast.sink->wait())["message"], "fast");
    // The fast call sleeps 1 ms and the slow one 200 ms, so the slow one should still be running
    // when the fast answer is in.
    EXPECT_FALSE(slow.sink->now());
    EXPECT_EQ(error_of(*slow.sink->wait())["message"], "slow");
}

TEST_F(Dispatch, DonationPages) {
    // The addresses are set before the first call, since the command reads them from the shell's
    // configuration.
    app_.mutable_config().donation_url_en = "https://example.org/en/donate";
    app_.mutable_config().donation_url_other = "https://example.org/ru/donate";
    EXPECT_EQ(answer("open_donation", {{"api_version", 1}, {"data", "en"}}).text,
              "{\"api_version\":1,\"data\":null,\"t_service_ms\":0.0}");
    // Only "en" selects the first address; any other language, like a null, gets the second. Each
    // answer is waited for before the next call, so the order of the opened pages is fixed.
    answer("open_donation", {{"api_version", 1}, {"data", "ru"}});
    answer("open_donation", {{"api_version", 1}, {"data", nullptr}});
    std::lock_guard guard(app_.lock);
    EXPECT_EQ(app_.opened, (std::vector<std::string>{"https://example.org/en/donate",
                                                     "https://example.org/ru/donate",
                                                     "https://example.org/ru/donate"}));
}

TEST(HttpsAddress, Rules) {
    // The scheme is compared without regard to case, and a bracketed IPv6 host and a port are
    // allowed.
    for (const char* ok : {"https://example.org", "HTTPS://example.org/x?y#z",
                           "https://[::1]:8443/p", "https://a.b:443"}) {
        EXPECT_TRUE(is_https_address(ok)) << ok;
    }
    // Refused are other schemes, an empty host even when a port follows, a user name before the
    // host, and spaces or line breaks anywhere in the text.
    for (const char* bad : {"", "http://example.org", "https://", "https:///path",
                            "https://user:pw@example.org", "https://exa mple.org",
                            "https://example.org/\n", "javascript:alert(1)", "https://:443"}) {
        EXPECT_FALSE(is_https_address(bad)) << bad;
    }
}

}  // namespace
