/*
 * Tests start-up with real temporary folders and a shell that only records: opening the services,
 * registering the seven states, asking for the window, forwarding job events and reporting a
 * failure. Through Startup the work goes on after setup_hook returns, so those tests wait for a
 * recorded call, then set the shutdown flag and join. The failure cases call startup_worker
 * directly and read the results once it returns. The forwarding of job events runs until the flag
 * is set or the last sender is gone, which is why the flag comes before the join.
 */
#include "wordmere/shell/startup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>

#include "wordmere/base/thread.hpp"
#include "wordmere/contracts/wire/native_path.hpp"
#include "wordmere/json/codec.hpp"
#include "wordmere/model/codes/startup.hpp"
#include "wordmere/profile/open.hpp"
#include "wordmere/profile/working_folder.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"

namespace {

using namespace wordmere;
using namespace wordmere::shell;
namespace fs = std::filesystem;
using storage::testing::TempFolder;
using storage::testing::write_file;

// An upper bound for a hanging test; a wait returns as soon as its condition holds.
constexpr auto kWait = std::chrono::seconds(60);

// A shell without a toolkit that records what start-up asks of it, and which states were there
// when the window was asked for.
class StartupShell final : public ShellHost {
  public:
    // The empty page table is static, so a config that refers to it stays valid for as long as the
    // shell lives.
    explicit StartupShell(fs::path data) : data_(std::move(data)) {
        static const PageFiles none{};
        config_ = std::move(*generated_context(none));
    }

    const AppConfig& config() const override { return config_; }
    StateRegistry& states() override { return states_; }
    model::Result<fs::path> app_data_dir() const override {
        // An empty path plays a system without a user data folder. Tests that never ask for the
        // folder pass an empty path too.
        if (data_.empty()) {
            return model::fail(model::code::app_data_unavailable,
                               "Не найдена папка данных пользователя");
        }
        return data_;
    }
    // No test creates this folder; the panel test expects the starter folder to be derived from
    // it.
    model::Result<fs::path> resource_dir() const override { return fs::path("/opt/wm"); }
    model::Result<void> create_window(const WindowConfig& window) override {
        // Counted on entry, so states_at_window tells what was registered when the window was
        // asked for, not what a test finds later.
        const int present = registered();
        std::lock_guard guard(lock);
        windows.push_back(window.label);
        states_at_window = present;
        changed.notify_all();
        // The request is recorded before the error is returned, so a failed window still counts as
        // asked for.
        if (window_error) return std::unexpected(*window_error);
        return {};
    }
    void emit(std::string event, std::string payload) override {
        std::lock_guard guard(lock);
        events.emplace_back(std::move(event), std::move(payload));
        changed.notify_all();
    }
    void request_exit(int code) override {
        std::lock_guard guard(lock);
        exits.push_back(code);
    }
    void request_restart(Reply) override {}
    void message_box(std::string caption, std::string text) override {
        std::lock_guard guard(lock);
        boxes.emplace_back(std::move(caption), std::move(text));
    }
    model::Result<void> open_uri(std::string) override { return {}; }

    // How many of the seven states are registered, counted in their order of registration; -1
    // when one is missing before one that is there.
    int registered() {
        // The order of this array is the registration order the tests rely on; a new state goes in
        // at the place where start-up registers it.
        const bool present[] = {
            states_.find<WorkingFolderLocation>() != nullptr,
            states_.find<ModuleHostConfig>() != nullptr,
            states_.find<ModuleControlState>() != nullptr,
            states_.find<ModuleUiState>() != nullptr,
            states_.find<CoreUpdateState>() != nullptr,
            states_.find<ResourceSlot>() != nullptr,
            states_.find<DesktopSlot>() != nullptr,
        };
        int count = 0;
        while (count < 7 && present[count])
            ++count;
        // Looks for a state behind the first gap. With only the first two present the result is 2;
        // with the first and the third it is -1, because the second was skipped.
        for (int i = count; i < 7; ++i) {
            if (present[i]) return -1;
        }
        return count;
    }

    // The predicate runs with lock held, so it may read the recordings but must not call a method
    // that locks again. Gives false when kWait runs out.
    template <class Pred>
    bool wait_for(Pred pred) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, kWait, pred);
    }

    // Held by the recording methods while they write. A test reads without it only after start-up
    // has ended or after wait_for has shown that the value is there.
    std::mutex lock;
    std::condition_variable changed;
    // Set before start-up runs; create_window then fails with it.
    std::optional<model::AppError> window_error;
    std::vector<std::string> windows;
    int states_at_window = 0;
    std::vector<std::pair<std::string, std::string>> events;
    std::vector<int> exits;
    std::vector<std::pair<std::string, std::string>> boxes;

  private:
    fs::path data_;
    AppConfig config_;
    StateRegistry states_;
};

// The text of a profile.location.json that names this profile folder, in the same wire form
// start-up reads.
std::string location_record(const fs::path& profile) {
    return json::to_text(contracts::wire::NativePathV1::from_path(profile));
}

// The one line a failed start-up writes.
struct ErrorFile {
    // tmpfile gives a stream whose file disappears when it is closed, so nothing is left on disk.
    std::FILE* file = std::tmpfile();
    ~ErrorFile() { std::fclose(file); }
    std::string text() const {
        // Goes back to the start to read everything written so far; a stream also needs a
        // repositioning between writing and reading.
        std::rewind(file);
        std::string out;
        char buf[512];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, file)) > 0;)
            out.append(buf, n);
        return out;
    }
};

TEST(Startup, OpensEveryServiceThenTheWindowAndForwardsJobEvents) {
    const TempFolder folder;
    StartupShell app(folder / "data");
    // Shared, since the test sets it while start-up still reads it.
    auto flag = std::make_shared<std::atomic<bool>>(false);
    Startup startup;
    ASSERT_TRUE(startup.setup_hook(app, flag));
    // setup_hook returns before the window is there, so the test waits for the request and not for
    // the hook.
    ASSERT_TRUE(app.wait_for([&] { return !app.windows.empty(); }));
    EXPECT_EQ(app.windows, std::vector<std::string>{"main"});
    // All seven must be there before the window is asked for, because a page can begin to call as
    // soon as it has loaded.
    EXPECT_EQ(app.states_at_window, 7);

    auto& states = app.states();
    const auto working = states.find<WorkingFolderLocation>();
    EXPECT_EQ(working->library_folder, folder / "data/profile");
    EXPECT_EQ(working->app_data_folder, folder / "data");
    EXPECT_EQ(working->location_file, folder / "data/profile.location.json");
    EXPECT_FALSE(working->external);
    EXPECT_TRUE(fs::is_directory(folder / "data/modules"));
    EXPECT_EQ(states.find<ModuleHostConfig>()->core_capabilities.core_version.to_string(),
              "0.4.20");
    // Without the services of the components above the shell, their slots stay empty.
    EXPECT_FALSE(states.find<ModuleUiState>()->service.get());
    EXPECT_FALSE(states.find<ModuleControlState>()->controller.get());
    EXPECT_FALSE(states.find<CoreUpdateState>()->runtime.get());
    // The slot gives out the interface; base_url belongs to the concrete server, hence the cast,
    // which yields null for any other type.
    const auto server =
        std::dynamic_pointer_cast<LibraryResourceServerState>(states.find<ResourceSlot>()->get());
    ASSERT_TRUE(server);
    // Only the start is compared, because the port is not known to the test.
    EXPECT_TRUE(server->base_url().starts_with("http://127.0.0.1:")) << server->base_url();
    const auto desktop = std::dynamic_pointer_cast<BasicDesktop>(states.find<DesktopSlot>()->get());
    ASSERT_TRUE(desktop);
    // The desktop must hand out the address of this very server, otherwise the page would ask for
    // resources at the wrong port.
    EXPECT_EQ(desktop->resources().resource_base, server->base_url());

    // A job started now reaches the page as "job_event".
    auto job = desktop->library()->start_rebuild_search();
    ASSERT_TRUE(job) << job.error().to_text();
    // Ends before the sequence number, so any event of this job will do, whichever of them is seen
    // first.
    const std::string prefix = "{\"api_version\":1,\"job_id\":\"" + *job + "\",\"sequence\":";
    ASSERT_TRUE(app.wait_for([&] {
        // Reading events here needs no lock of its own: wait_for calls the predicate with the lock
        // held.
        for (const auto& [name, payload] : app.events) {
            if (name == "job_event" && payload.starts_with(prefix)) return true;
        }
        return false;
    }));

    // The flag goes first: the forwarding ends on it, and join would otherwise wait for a loop
    // that has no reason to stop.
    flag->store(true);
    startup.join();
    EXPECT_TRUE(app.exits.empty());
    EXPECT_TRUE(app.boxes.empty());
}

TEST(Startup, TheHookNeedsTheDataFolder) {
    // Braces are needed: with round brackets this line would declare a function instead of a
    // shell.
    StartupShell app{fs::path()};
    Startup startup;
    // The missing folder is reported by the hook itself, so the caller learns of it directly and
    // not through an exit request.
    const auto hooked = startup.setup_hook(app, std::make_shared<std::atomic<bool>>(false));
    ASSERT_FALSE(hooked);
    EXPECT_EQ(hooked.error().code, model::code::app_data_unavailable);
    // join has to return after a failed hook too.
    startup.join();
    EXPECT_TRUE(app.windows.empty());
}

// What a failing case may hold open while start-up runs (another holder of a lock).
struct Held {
    std::optional<ModuleHostConfig> module_host;
    std::optional<profile::OpenedProfile> profile;
};

// Each case breaks one step, and the number of registered states shows how far start-up got before
// it. The cases follow the order of the steps roughly from the first to the window.
TEST(Startup, AFailedStepShowsNoWindowAndAsksToExitWithOne) {
    const std::string unavailable(profile::kWorkingFolderUnavailable);
    struct Case {
        const char* name;
        // Runs before start-up and breaks one thing: a file on disk, the context, a lock taken in
        // Held or the shell's answer.
        std::function<void(const fs::path& data, StartupContext&, Held&, StartupShell&)> setup;
        std::string_view code;
        bool box;
        int registered;  // states left registered, in their order
    };
    const Case cases[] = {
        {"location record names a folder on a missing parent",
         [](const fs::path& data, StartupContext&, Held&, StartupShell&) {
             write_file(data / "profile.location.json",
                        location_record(data / "gone/work/profile"));
         },
         model::code::working_folder_unavailable, true, 0},
        {"location record is not JSON",
         [](const fs::path& data, StartupContext&, Held&, StartupShell&) {
             // The record is there but cut short, which is bad data and not an unreachable folder,
             // so no box is shown.
             write_file(data / "profile.location.json", "{");
         },
         model::code::invalid_data, false, 0},
        {"broken trust root",
         [](const fs::path&, StartupContext& c, Held&, StartupShell&) {
             c.trust_root.root_key = "AAAA";
         },
         model::code::module_trust_invalid, false, 0},
        {"another instance holds the module root",
         [](const fs::path& data, StartupContext&, Held& held, StartupShell&) {
             // Building the config takes hold of the module root, and keeping it in Held makes
             // start-up the second to ask.
             held.module_host.emplace(
                 *module_host_config(data, data / "profile", builtin_trust_root()));
         },
         model::code::module_registry_in_use, false, 0},
        {"core boot check",
         [](const fs::path&, StartupContext& c, Held&, StartupShell&) {
             // The check is handed the module host config, yet no state is registered when it
             // fails: registration starts only after the boot check.
             c.services.check_core_boot = [](const fs::path&, const ModuleHostConfig&) {
                 return model::Result<void>(std::unexpected(model::AppError::internal_error()));
             };
         },
         model::code::internal_error, false, 0},
        {"profile in use",
         [](const fs::path& data, StartupContext&, Held& held, StartupShell&) {
             // Opens the profile the way start-up does and keeps it open, so the second opening is
             // refused.
             held.profile.emplace(*profile::open_and_upgrade_profile(data / "profile", "0.4.20"));
         },
         model::code::profile_in_use, false, 0},
        {"moved profile without its library",
         [](const fs::path& data, StartupContext&, Held&, StartupShell&) {
             // Unlike in the first case the parent exists here and only the profile in it is
             // missing, so the record can be followed but no library is found. The user sees the
             // same code and box.
             fs::create_directories(data / "work");
             write_file(data / "profile.location.json", location_record(data / "work/profile"));
         },
         model::code::working_folder_unavailable, true, 0},
        {"module panel service",
         [](const fs::path&, StartupContext& c, Held&, StartupShell&) {
             // Only the first state, WorkingFolderLocation, is registered when the panel service
             // is made.
             c.services.module_ui = [](ModuleUiInputs) {
                 return model::Result<std::shared_ptr<ModuleUiService>>(
                     model::fail(model::code::resource_transport_failed, "Нет сервера"));
             };
         },
         model::code::resource_transport_failed, false, 1},
        {"core update runtime",
         [](const fs::path&, StartupContext& c, Held&, StartupShell&) {
             // By now the states up to ModuleUiState are in, which makes four; CoreUpdateState
             // waits for the runtime that fails here.
             c.services.core_update = [](CoreUpdateInputs) {
                 return model::Result<std::shared_ptr<CoreUpdateRuntime>>(
                     std::unexpected(model::AppError::internal_error()));
             };
         },
         model::code::internal_error, false, 4},
        {"window",
         [](const fs::path&, StartupContext&, Held&, StartupShell& app) {
             // Every state is registered by then, and they stay registered although the window
             // fails.
             app.window_error =
                 model::AppError::make(model::code::window_failed, "Окно не открылось");
         },
         model::code::window_failed, false, 7},
    };
    for (const auto& c : cases) {
        // A new folder for each case, so that no record, lock or profile of one case reaches the
        // next.
        const TempFolder folder;
        const auto data = folder / "data";
        fs::create_directories(data);
        StartupShell app(data);
        ErrorFile err;
        StartupContext context{
            .app = &app,
            .profile_folder = data / "profile",
            .shutdown_flag = std::make_shared<std::atomic<bool>>(false),
            .trust_root = builtin_trust_root(),
            .services = {},
            .err = err.file,
        };
        Held held;
        c.setup(data, context, held, app);
        // Called on this thread, so everything is recorded once it returns and no waiting is
        // needed.
        startup_worker(std::move(context));

        const auto line = err.text();
        EXPECT_TRUE(line.starts_with("Не удалось открыть Wordmere: " + std::string(c.code) + ": "))
            << c.name << ": " << line;
        // One newline at most and at least: the error text must not spread over several lines.
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << c.name << ": " << line;
        EXPECT_EQ(app.exits, std::vector<int>{1}) << c.name;
        // Only the case that got through all seven registrations asked for the window, once.
        EXPECT_EQ(app.windows.size(), c.registered == 7 ? 1u : 0u) << c.name;
        EXPECT_EQ(app.registered(), c.registered) << c.name;
        if (c.box) {
            ASSERT_EQ(app.boxes.size(), 1u) << c.name;
            EXPECT_EQ(app.boxes[0].first, "Wordmere");
            EXPECT_EQ(app.boxes[0].second, unavailable);
            EXPECT_EQ(line, "Не удалось открыть Wordmere: working_folder_unavailable: " +
                                unavailable + "\n");
        } else {
            EXPECT_TRUE(app.boxes.empty()) << c.name;
        }
        // What the steps opened is closed again unless a registered state holds it.
        if (c.registered < 2 && !held.profile && !held.module_host) {
            // A second config can be built only if the failed start-up let go of the module root.
            // From two registered states on, ModuleHostConfig itself is in the registry and still
            // holds it, so the check is left out there.
            EXPECT_TRUE(module_host_config(data, data / "profile", builtin_trust_root())) << c.name;
        }
    }
}

TEST(Startup, AnEndingApplicationGetsNoWindow) {
    const TempFolder folder;
    StartupShell app(folder / "data");
    StartupContext context{
        .app = &app,
        .profile_folder = folder / "data/profile",
        .shutdown_flag = std::make_shared<std::atomic<bool>>(true),
        .trust_root = builtin_trust_root(),
        .services = {},
    };
    startup_worker(std::move(context));
    EXPECT_TRUE(app.windows.empty());
    EXPECT_TRUE(app.exits.empty());
    EXPECT_EQ(app.registered(), 7);
}

// A module panel service that counts how often its exports were closed.
class CountingPanels final : public ModuleUiService {
  public:
    void close_export_jobs() override { ++closed; }
    void page_closed() override {}
    std::atomic<int> closed{0};
};
// Has nothing to do; its own type lets the test recognise it in the slot.
class StubController final : public ModuleOperationController {};

TEST(Startup, ThePanelServiceGetsItsPathsAndItsExportsCloseAtExit) {
    const TempFolder folder;
    StartupShell app(folder / "data");
    const auto panels = std::make_shared<CountingPanels>();
    // Filled during start-up and read after the window was seen. Both factories run before the
    // window request, and the shell's lock orders their writes before the test's reads.
    std::optional<ModuleUiInputs> given;
    std::shared_ptr<ModuleUiService> controlled;
    StartupServices services;
    services.module_ui = [&](ModuleUiInputs inputs) {
        given = std::move(inputs);
        return model::Result<std::shared_ptr<ModuleUiService>>(panels);
    };
    // Gets the panel service made by the factory above; the test checks that it is the same
    // object.
    services.operation_controller = [&](const std::shared_ptr<ModuleUiService>& ui) {
        controlled = ui;
        return std::make_shared<StubController>();
    };
    auto flag = std::make_shared<std::atomic<bool>>(false);
    Startup startup(std::move(services));
    ASSERT_TRUE(startup.setup_hook(app, flag));
    ASSERT_TRUE(app.wait_for([&] { return !app.windows.empty(); }));
    ASSERT_TRUE(given);
    EXPECT_EQ(given->starter_folder, fs::path("/opt/wm/starter"));
    EXPECT_EQ(given->export_folder_file, folder / "data/core-recovery/export-folder.json");
    EXPECT_TRUE(given->resource_base.starts_with("http://127.0.0.1:")) << given->resource_base;
    EXPECT_EQ(given->desktop, app.states().find<DesktopSlot>()->get());
    EXPECT_EQ(controlled, panels);
    EXPECT_EQ(app.states().find<ModuleUiState>()->service.get(), panels);
    EXPECT_TRUE(std::dynamic_pointer_cast<StubController>(
        app.states().find<ModuleControlState>()->controller.get()));

    // The exit event sets the flag, which ends the forwarding, and closes the panels' exports.
    on_exit_event(app, *flag);
    startup.join();
    EXPECT_EQ(panels->closed.load(), 1);
    // After the slot was emptied (a core install) the exit closes nothing.
    app.states().find<ModuleUiState>()->service.clear();
    on_exit_event(app, *flag);
    EXPECT_EQ(panels->closed.load(), 1);
}

// Sets only what tells two events apart; the other fields keep their defaults, which appear in the
// expected text as stage "queued" and completed 0.
records::JobSnapshot snapshot(std::string id, std::uint64_t sequence) {
    records::JobSnapshot s;
    s.job_id = std::move(id);
    s.sequence = sequence;
    return s;
}

TEST(JobEvents, ForwardsInOrderUntilTheChannelCloses) {
    StartupShell app{fs::path()};
    // Room for more than the three events, so try_send succeeds although nobody receives yet.
    auto channel = base::make_channel<records::JobSnapshot>(64);
    auto& [sender, receiver] = channel;
    for (std::uint64_t i = 1; i <= 3; ++i)
        ASSERT_TRUE(sender.try_send(snapshot("job-" + std::to_string(i), i)));
    sender.reset();
    const std::atomic<bool> flag{false};
    // Every sender is gone: the forwarding ends without the flag.
    forward_job_events(app, receiver, flag);
    ASSERT_EQ(app.events.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(app.events[i].first, "job_event");
        // Built with the same serialiser the forwarding is expected to use, so this checks which
        // snapshot was sent; the literal below pins the actual wire text.
        EXPECT_EQ(app.events[i].second, json::to_text(records::JobEvent::from_snapshot(
                                            snapshot("job-" + std::to_string(i + 1), i + 1))));
    }
    EXPECT_TRUE(app.events[0].second.starts_with(
        R"({"api_version":1,"job_id":"job-1","sequence":1,"stage":"queued","completed":0,)"))
        << app.events[0].second;
}

TEST(JobEvents, StopsOnTheShutdownFlag) {
    StartupShell app{fs::path()};
    auto channel = base::make_channel<records::JobSnapshot>(64);
    auto& sender = channel.first;
    auto& receiver = channel.second;
    std::atomic<bool> flag{false};
    auto forwarding = base::spawn("test-forward", [&] { forward_job_events(app, receiver, flag); });
    ASSERT_TRUE(forwarding);
    // An event that arrives while the flag is clear is still sent.
    ASSERT_TRUE(sender.try_send(snapshot("job-1", 1)));
    // The flag waits until the event has arrived; set earlier, it could end the forwarding with
    // the event still queued.
    ASSERT_TRUE(app.wait_for([&] { return app.events.size() == 1; }));
    flag.store(true);
    // The sender is still there: only the flag ends the forwarding.
    ASSERT_TRUE(forwarding->wait());

    // Once the flag is set, nothing more is forwarded.
    ASSERT_TRUE(sender.try_send(snapshot("job-1", 2)));
    // The event is queued and the sender is open, yet the call must return without taking it. If
    // the flag were read only after receiving, there would be two events.
    forward_job_events(app, receiver, flag);
    EXPECT_EQ(app.events.size(), 1u);
}

TEST(ReportStartupFailure, OneLineTheBoxOnlyForTheWorkingFolderThenExitOne) {
    for (const auto& [code, box] : {std::pair{model::code::working_folder_unavailable, true},
                                    std::pair{model::code::invalid_native_path, false},
                                    std::pair{model::code::profile_in_use, false}}) {
        StartupShell app{fs::path()};
        ErrorFile err;
        // Called without any start-up, so the report alone is tested: the line, the box and the
        // exit request.
        report_startup_failure(app, model::AppError::make(code, "Текст"), err.file);
        EXPECT_EQ(err.text(), "Не удалось открыть Wordmere: " + std::string(code) + ": Текст\n");
        EXPECT_EQ(app.boxes.size(), box ? 1u : 0u) << code;
        if (box) {
            // The box shows the error's own text, without the code and the leading phrase of the
            // line.
            EXPECT_EQ(app.boxes[0], (std::pair<std::string, std::string>{"Wordmere", "Текст"}));
        }
        EXPECT_EQ(app.exits, std::vector<int>{1});
    }
}

}  // namespace
