#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>
#include <latch>

#include <nlohmann/json.hpp>

#include "support/fake_shell.hpp"
#include "wordmere/shell/bodies.hpp"
#include "wordmere/shell/dispatcher.hpp"

namespace {

using namespace wordmere;
using namespace wordmere::shell;
using nlohmann::json;
using shell::testing::FakeShell;
using shell::testing::Outcome;
using shell::testing::RecordingSink;

struct FakeDesktop : DesktopService {};
struct FakeUi : ModuleUiService {
    void close_export_jobs() override { ++closed; }
    std::atomic<int> closed{0};
};
struct FakeControl : ModuleOperationController {};
struct FakeRuntime : CoreUpdateRuntime {};

json valid_request(const CommandSpec& c) {
    switch (c.data) {
        case DataKind::none:
            return {{"api_version", 1}, {"data", nullptr}};
        case DataKind::text:
            return {{"api_version", 1}, {"data", "x"}};
        case DataKind::number:
            return {{"api_version", 1}, {"data", 5}};
        case DataKind::record:
            return {{"api_version", 1}, {"data", json::object()}};
        case DataKind::text_or_null:
            return {{"api_version", 1}, {"data", nullptr}};
        case DataKind::version_text:
            return {{"api_version", 1}, {"data", "1.2.3"}};
        case DataKind::own_record:
            return {{"api_version", 1}, {"request_id", "r1"}};
    }
    return {};
}

class Dispatch : public ::testing::Test {
  protected:
    void fill_states() {
        auto& s = app_.states();
        s.manage(std::make_shared<DesktopSlot>(std::make_shared<FakeDesktop>()));
        s.manage(std::make_shared<WorkingFolderLocation>(WorkingFolderLocation{
            "/d/profile/location.json", "/home/u/Words/profile", "/d", true}));
        auto ui = std::make_shared<ModuleUiState>();
        ui->service.set(ui_);
        s.manage(ui);
        auto control = std::make_shared<ModuleControlState>();
        control->controller.set(std::make_shared<FakeControl>());
        s.manage(control);
        auto core = std::make_shared<CoreUpdateState>();
        core->runtime.set(std::make_shared<FakeRuntime>());
        s.manage(core);
    }

    struct Sent {
        bool handled;
        std::shared_ptr<RecordingSink> sink;
    };
    Sent send(std::string name, json args) {
        auto sink = std::make_shared<RecordingSink>();
        Call call{std::move(name), std::move(args), &app_, Reply(sink)};
        const bool handled = dispatcher_.invoke_dispatch(std::move(call));
        return {handled, sink};
    }
    Outcome answer(std::string name, json request) {
        auto sent = send(std::move(name), {{"request", std::move(request)}});
        EXPECT_TRUE(sent.handled);
        auto outcome = sent.sink->wait();
        EXPECT_TRUE(outcome);
        return outcome.value_or(Outcome{Outcome::Kind::refusal, "no answer"});
    }
    static json error_of(const Outcome& o) {
        EXPECT_EQ(o.kind, Outcome::Kind::error) << o.text;
        return json::parse(o.text, nullptr, false);
    }

    FakeShell app_;
    std::shared_ptr<FakeUi> ui_ = std::make_shared<FakeUi>();
    CommandRuntime runtime_{2, 2};
    Dispatcher dispatcher_{runtime_};
};

TEST_F(Dispatch, EveryNameReachesItsOwnWrapper) {
    fill_states();
    for (const auto& c : kCommands) {
        dispatcher_.set_body(c.name, {[](const Invocation& inv) -> model::Result<Answer> {
                                 return Answer{"\"" + std::string(inv.spec->name) + "\""};
                             }});
    }
    for (const auto& c : kCommands) {
        if (c.name == "restart_core") {
            // Its wrapper hands the call to the shell's restart and never answers.
            auto sent = send(std::string(c.name), {{"request", valid_request(c)}});
            EXPECT_TRUE(sent.handled);
            for (int i = 0; i < 200 && app_.restarts == 0; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            EXPECT_EQ(app_.restarts, 1);
            EXPECT_FALSE(sent.sink->now());
            continue;
        }
        const auto out = answer(std::string(c.name), valid_request(c));
        if (c.validation) {
            EXPECT_EQ(error_of(out)["code"], "validation_disabled") << c.name;
        } else {
            EXPECT_EQ(out.kind, Outcome::Kind::value) << c.name << ": " << out.text;
            EXPECT_EQ(out.text, "{\"api_version\":1,\"data\":\"" + std::string(c.name) +
                                    "\",\"t_service_ms\":0.0}");
        }
    }
}

TEST_F(Dispatch, NamesThatAreNotCommandsAreLeftToTheShell) {
    for (const auto* name :
         {"Get_job", "get-job", "get_job ", "get_jo", "list_import_formats", ""}) {
        auto sink = std::make_shared<RecordingSink>();
        Call call{name, {{"request", {{"api_version", 1}, {"data", "x"}}}}, &app_, Reply(sink)};
        EXPECT_FALSE(dispatcher_.invoke_dispatch(std::move(call))) << name;
        EXPECT_TRUE(call.reply.pending()) << name;  // untouched, for the shell's own refusal
        EXPECT_FALSE(sink->now());
    }
}

TEST_F(Dispatch, WorkingFolderIsAnsweredBeforeDispatchReturns) {
    fill_states();
    auto sent = send("working_folder", {{"request", {{"api_version", 1}, {"data", nullptr}}}});
    ASSERT_TRUE(sent.handled);
    const auto out = sent.sink->now();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->text,
              "{\"api_version\":1,\"data\":{\"path\":{\"encoding\":\"unix_bytes\",\"value\":"
              "\"L2hvbWUvdS9Xb3Jkcw==\"},\"display\":\"/home/u/Words\"},\"t_service_ms\":0.0}");

    // Any other command answers from its own task, later.
    std::promise<void> release;
    auto gate = release.get_future().share();
    dispatcher_.set_body("get_job", {[gate](const Invocation&) -> model::Result<Answer> {
                             gate.wait();
                             return Answer{};
                         }});
    auto later = send("get_job", {{"request", {{"api_version", 1}, {"data", "j"}}}});
    EXPECT_TRUE(later.handled);
    EXPECT_FALSE(later.sink->now());
    release.set_value();
    EXPECT_TRUE(later.sink->wait());
}

TEST_F(Dispatch, WorkingFolderWithoutAParent) {
    app_.states().manage(
        std::make_shared<WorkingFolderLocation>(WorkingFolderLocation{"", "profile", "", false}));
    const auto out = answer("working_folder", {{"api_version", 1}, {"data", nullptr}});
    EXPECT_EQ(error_of(out)["code"], "invalid_working_folder");
    EXPECT_EQ(error_of(out)["message"], "У профиля нет рабочей папки");
}

TEST_F(Dispatch, BindingRefusalsAreTextsAndNothingRuns) {
    std::atomic<int> ran{0};
    for (const auto& c : kCommands) {
        dispatcher_.set_body(c.name, {[&ran](const Invocation&) -> model::Result<Answer> {
                                 ++ran;
                                 return Answer{};
                             }});
    }
    // No state registered yet.
    EXPECT_EQ(answer("host_info", {{"api_version", 1}, {"data", nullptr}}).text,
              "command host_info: the shared state of argument `state` is not registered");
    app_.states().manage(std::make_shared<WorkingFolderLocation>());
    EXPECT_EQ(
        answer("move_working_folder", {{"api_version", 1}, {"data", json::object()}}).text,
        "command move_working_folder: the shared state of argument `desktop` is not registered");
    fill_states();

    struct Case {
        std::string command;
        json args;
        std::string refusal;
    };
    const Case cases[] = {
        {"host_info", json::object(), "command host_info is missing its argument `request`"},
        {"host_info", json::array(), "command host_info is missing its argument `request`"},
        {"host_info",
         {{"request", "text"}},
         "invalid argument `request` for command host_info: invalid type: expected an object, "
         "found a string"},
        {"host_info",
         {{"request", {{"api_version", "1"}, {"data", nullptr}}}},
         "invalid argument `request` for command host_info: field `api_version`: invalid type: "
         "expected an unsigned 32-bit integer, found a string"},
        {"host_info",
         {{"request", {{"api_version", -1}, {"data", nullptr}}}},
         "invalid argument `request` for command host_info: field `api_version`: invalid type: "
         "expected an unsigned 32-bit integer, found a negative integer"},
        {"host_info",
         {{"request", {{"api_version", 1}}}},
         "invalid argument `request` for command host_info: missing field `data`"},
        {"host_info",
         {{"request", {{"api_version", 1}, {"data", 3}}}},
         "invalid argument `request` for command host_info: field `data`: invalid type: expected "
         "null, found an unsigned integer"},
        {"get_job",
         {{"request", {{"api_version", 1}, {"data", 3}}}},
         "invalid argument `request` for command get_job: field `data`: invalid type: expected a "
         "string, found an unsigned integer"},
        {"list_jobs",
         {{"request", {{"api_version", 1}, {"data", "x"}}}},
         "invalid argument `request` for command list_jobs: field `data`: invalid type: expected "
         "an object, found a string"},
        {"validation_rollback_modules",
         {{"request", {{"api_version", 1}, {"data", 1.5}}}},
         "invalid argument `request` for command validation_rollback_modules: field `data`: "
         "invalid type: expected an unsigned integer, found a floating-point number"},
        {"install_online_core_update",
         {{"request", {{"api_version", 1}, {"data", "1.2"}}}},
         "invalid argument `request` for command install_online_core_update: field `data`: not a "
         "semantic version"},
        {"search_entries",
         {{"request", {{"query", "x"}}}},
         "invalid argument `request` for command search_entries: missing field `api_version`"},
    };
    for (const auto& c : cases) {
        auto sent = send(c.command, c.args);
        ASSERT_TRUE(sent.handled);
        const auto out = sent.sink->wait();
        ASSERT_TRUE(out);
        EXPECT_EQ(out->kind, Outcome::Kind::refusal) << c.command;
        EXPECT_EQ(out->text, c.refusal);
    }
    EXPECT_EQ(ran.load(), 0);
    // Members other than `request` are ignored; a missing `data` is read as none only where
    // the command takes text or nothing.
    EXPECT_EQ(answer("open_donation", {{"api_version", 1}}).kind, Outcome::Kind::value);
    EXPECT_EQ(ran.load(), 1);
}

TEST_F(Dispatch, OnlyVersionOneIsServed) {
    fill_states();
    std::atomic<int> restarts_seen{0};
    for (const char* name : {"host_info", "working_folder", "restart_core", "validation_source"}) {
        const auto out = answer(
            name, {{"api_version", 2},
                   {"data", name == std::string("validation_source") ? json::object() : json()}});
        const auto e = error_of(out);
        EXPECT_EQ(e["code"], "unsupported_api_version") << name;
        EXPECT_EQ(e["message"], "Версия API не поддерживается");
    }
    for (const char* name : {"search_entries", "start_import"}) {
        const auto e = error_of(answer(name, {{"api_version", 2}, {"query", "x"}}));
        EXPECT_EQ(e["code"], "unsupported_api_version") << name;
    }
    EXPECT_EQ(app_.restarts, 0);
}

TEST_F(Dispatch, OwnRecordsReachTheirBodyWhole) {
    fill_states();
    json seen;
    dispatcher_.set_body("search_entries",
                         {[&seen](const Invocation& inv) -> model::Result<Answer> {
                             seen = inv.data;
                             return Answer{};
                         }});
    const json request = {{"api_version", 1}, {"request_id", "r7"}, {"query", "дом"}};
    EXPECT_EQ(answer("search_entries", request).kind, Outcome::Kind::value);
    EXPECT_EQ(seen, request);
}

TEST_F(Dispatch, MissingServicesAnswerTheirAreasError) {
    // The states are registered with empty slots, as before the services exist.
    auto& s = app_.states();
    s.manage(std::make_shared<DesktopSlot>());
    s.manage(std::make_shared<ModuleUiState>());
    s.manage(std::make_shared<ModuleControlState>());
    s.manage(std::make_shared<CoreUpdateState>());
    s.manage(std::make_shared<WorkingFolderLocation>(
        WorkingFolderLocation{"", "/w/profile", "", false}));
    struct Case {
        const char* command;
        json data;
        const char* code;
        const char* message;
    };
    const Case cases[] = {
        {"list_dictionaries", json::object(), "core_profile_closed",
         "Служба профиля закрыта для обновления Core"},
        {"move_working_folder", json::object(), "core_profile_closed",
         "Служба профиля закрыта для обновления Core"},
        {"module_reader", nullptr, "module_runtime_unconfigured",
         "Для модулей не настроено доверие сборки"},
        {"module_call", json::object(), "module_runtime_unconfigured",
         "Для модулей не настроено доверие сборки"},
        {"list_modules", json::object(), "module_runtime_unconfigured",
         "В этой сборке не настроен публичный корень доверия модулей"},
        {"core_update_status", nullptr, "core_updater_unconfigured",
         "В этой сборке не настроены ключи доверия обновлений Core"},
        {"install_online_core_update", "1.0.0", "core_updater_unconfigured",
         "В этой сборке не настроены ключи доверия обновлений Core"},
        {"open_donation", "en", "donation_unavailable", "Некорректная ссылка для пожертвований"},
    };
    for (const auto& c : cases) {
        const auto e = error_of(answer(c.command, {{"api_version", 1}, {"data", c.data}}));
        EXPECT_EQ(e["code"], c.code) << c.command;
        EXPECT_EQ(e["message"], c.message) << c.command;
    }
    // A service present without a body in this build is refused, never answered as success.
    fill_states();
    s.find<DesktopSlot>()->set(std::make_shared<FakeDesktop>());
    const auto out = answer("host_info", {{"api_version", 1}, {"data", nullptr}});
    EXPECT_EQ(out.kind, Outcome::Kind::refusal);
    EXPECT_EQ(out.text, "command host_info has no handler in this build");
    // The version is checked before the slot.
    s.find<DesktopSlot>()->clear();
    EXPECT_EQ(error_of(answer("cleanup", {{"api_version", 2}, {"data", nullptr}}))["code"],
              "unsupported_api_version");
}

TEST_F(Dispatch, AFaultingBodyFailsOnlyItsOwnCall) {
    fill_states();
    dispatcher_.set_body("cleanup", {[](const Invocation&) -> model::Result<Answer> {
                             throw std::runtime_error("boom");
                         }});
    dispatcher_.set_body("cleanup_size",
                         {[](const Invocation&) -> model::Result<Answer> { return Answer{"42"}; }});
    auto bad = send("cleanup", {{"request", {{"api_version", 1}, {"data", nullptr}}}});
    auto good = send("cleanup_size", {{"request", {{"api_version", 1}, {"data", nullptr}}}});
    const auto e = error_of(*bad.sink->wait());
    EXPECT_EQ(e["code"], "internal_error");
    EXPECT_EQ(e["message"], "Фоновая операция завершилась с ошибкой");
    EXPECT_EQ(good.sink->wait()->text, "{\"api_version\":1,\"data\":42,\"t_service_ms\":0.0}");
}

TEST_F(Dispatch, ValidationCommandsAreDisabled) {
    fill_states();
    for (const auto& c : kCommands) {
        if (!c.validation) continue;
        const auto out = answer(std::string(c.name), valid_request(c));
        ASSERT_EQ(out.kind, Outcome::Kind::error) << c.name;
        const char* message =
            (c.name == "validation_core_files" || c.name == "validation_core_plan")
                ? "Недоступно в обычной сборке"
                : "Проверочный API отключён";
        EXPECT_EQ(out.text, std::string("{\"code\":\"validation_disabled\",\"message\":\"") +
                                message +
                                "\",\"retryable\":false,\"job_id\":null,\"details\":null}");
    }
    EXPECT_TRUE(app_.opened.empty());
    EXPECT_EQ(app_.restarts, 0);
}

TEST_F(Dispatch, RestartCoreNeverAnswers) {
    auto sent = send("restart_core", {{"request", {{"api_version", 1}, {"data", nullptr}}}});
    ASSERT_TRUE(sent.handled);
    for (int i = 0; i < 100 && app_.restarts == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard guard(app_.lock);
    EXPECT_EQ(app_.restarts, 1);
    ASSERT_EQ(app_.held_replies.size(), 1u);
    EXPECT_TRUE(app_.held_replies[0].pending());
    EXPECT_FALSE(sent.sink->now());
}

TEST_F(Dispatch, AnswersAreWrittenInMemberOrder) {
    fill_states();
    dispatcher_.set_body("list_groups", {[](const Invocation&) -> model::Result<Answer> {
                             return Answer{"{\"b\":1,\"a\":2}", 2.5};
                         }});
    EXPECT_EQ(answer("list_groups", {{"api_version", 1}, {"data", json::object()}}).text,
              "{\"api_version\":1,\"data\":{\"b\":1,\"a\":2},\"t_service_ms\":2.5}");
    dispatcher_.set_body("get_job", {[](const Invocation&) -> model::Result<Answer> {
                             auto e = model::AppError::make("job_running",
                                                            "Фоновая задача ещё выполняется");
                             e.retryable = true;
                             e.job_id = "j1";
                             e.details = {{"k", 1}};
                             return std::unexpected(e);
                         }});
    EXPECT_EQ(answer("get_job", {{"api_version", 1}, {"data", "j1"}}).text,
              "{\"code\":\"job_running\",\"message\":\"Фоновая задача ещё выполняется\","
              "\"retryable\":true,\"job_id\":\"j1\",\"details\":{\"k\":1}}");
}

TEST_F(Dispatch, UnwritableAnswersBecomeTexts) {
    fill_states();
    dispatcher_.set_body("get_job", {[](const Invocation&) -> model::Result<Answer> {
                             return model::fail("bad_text", "broken \xff message");
                         }});
    dispatcher_.set_body("list_jobs", {[](const Invocation&) -> model::Result<Answer> {
                             return Answer{"null", std::nan("")};
                         }});
    const auto a = answer("get_job", {{"api_version", 1}, {"data", "j"}});
    EXPECT_EQ(a.kind, Outcome::Kind::refusal);
    EXPECT_EQ(a.text, "bad_text: broken \xEF\xBF\xBD message");
    const auto b = answer("list_jobs", {{"api_version", 1}, {"data", json::object()}});
    EXPECT_EQ(b.kind, Outcome::Kind::refusal);
    EXPECT_EQ(b.text, "t_service_ms is not a finite number");
}

TEST_F(Dispatch, ConcurrentCallsEachGetTheirOwnAnswer) {
    fill_states();
    dispatcher_.set_body(
        "get_job", {[](const Invocation& inv) -> model::Result<Answer> {
            const auto& id = inv.data.get_ref<const std::string&>();
            std::this_thread::sleep_for(std::chrono::milliseconds(id == "slow" ? 200 : 1));
            return Answer{"\"" + id + "\""};
        }});
    auto slow = send("get_job", {{"request", {{"api_version", 1}, {"data", "slow"}}}});
    auto fast = send("get_job", {{"request", {{"api_version", 1}, {"data", "fast"}}}});
    EXPECT_NE(fast.sink->wait()->text.find("\"fast\""), std::string::npos);
    EXPECT_FALSE(slow.sink->now());
    EXPECT_NE(slow.sink->wait()->text.find("\"slow\""), std::string::npos);
}

TEST_F(Dispatch, DonationPages) {
    app_.mutable_config().donation_url_en = "https://example.org/en/donate";
    app_.mutable_config().donation_url_other = "https://example.org/ru/donate";
    EXPECT_EQ(answer("open_donation", {{"api_version", 1}, {"data", "en"}}).text,
              "{\"api_version\":1,\"data\":null,\"t_service_ms\":0.0}");
    answer("open_donation", {{"api_version", 1}, {"data", "ru"}});
    answer("open_donation", {{"api_version", 1}, {"data", nullptr}});
    std::lock_guard guard(app_.lock);
    EXPECT_EQ(app_.opened, (std::vector<std::string>{"https://example.org/en/donate",
                                                     "https://example.org/ru/donate",
                                                     "https://example.org/ru/donate"}));
}

TEST(HttpsAddress, Rules) {
    for (const char* ok : {"https://example.org", "HTTPS://example.org/x?y#z",
                           "https://[::1]:8443/p", "https://a.b:443"}) {
        EXPECT_TRUE(is_https_address(ok)) << ok;
    }
    for (const char* bad : {"", "http://example.org", "https://", "https:///path",
                            "https://user:pw@example.org", "https://exa mple.org",
                            "https://example.org/\n", "javascript:alert(1)", "https://:443"}) {
        EXPECT_FALSE(is_https_address(bad)) << bad;
    }
}

}  // namespace
