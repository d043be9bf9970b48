// The executable ends soon after it is asked to, at any moment of its start: by the system
// (SIGTERM) or by its window being closed. What it may wait for then is its own work (a write in
// progress is finished), never the page, which is gone with the window: a module panel's probe
// would have waited 10 s for it. Afterwards the profile holds what it held before.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "library_fixture.hpp"
#include "run_executable.hpp"
#include "wordmere/profile/open.hpp"
#include "wordmere/shell/config.hpp"
#include "wordmere/shell/module_host_config.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"

// Last: Xlib's macros (None, Status, Bool) would reach into every header after it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using namespace wordmere;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using storage::testing::TempFolder;

// Under the 10 s a panel's probe waits for its page, so it tells "ended at once" from "waited for
// the page" (which took 21-27 s). An exit itself takes about a second, but it finishes the write
// under way: at the first start that is a starter module's package, written and synced, which on
// a disk that other programs keep busy has taken over 5 s.
constexpr auto kExitBound = 9s;
// Only for a process that never ends, so that the test reports it instead of hanging.
constexpr auto kGiveUp = 120s;

enum class Way { signal, close };
const char* name_of(Way way) {
    return way == Way::signal ? "SIGTERM" : "window closed";
}
// After the program started: before the window, while the page loads, while it probes modules.
const std::vector<std::chrono::milliseconds> kMoments = {500ms, 1000ms, 2000ms, 3000ms, 5000ms};

fs::path app_data_of(const fs::path& home) {
    return home / "data" / std::string(shell::kIdentifier);
}

// The executable with its data and cache folders under `home`, its log read as it comes.
class Running {
  public:
    explicit Running(const fs::path& home) {
        auto env = app_testing::environment_without(
            {"XDG_DATA_HOME", "XDG_CACHE_HOME", "G_MESSAGES_DEBUG", "ASAN_OPTIONS"},
            {"XDG_DATA_HOME=" + (home / "data").string(),
             "XDG_CACHE_HOME=" + (home / "cache").string(), "G_MESSAGES_DEBUG=wordmere",
             "ASAN_OPTIONS=detect_leaks=0:abort_on_error=0"});
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string exe = WORDMERE_ZUNO_EXE;
        char* argv[] = {exe.data(), nullptr};
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
        if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        reader_ = std::thread([this, fd = fds[0]] {
            char buf[4096];
            for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) {
                std::lock_guard lock(mutex_);
                log_.append(buf, static_cast<std::size_t>(n));
            }
            close(fd);
        });
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    ~Running() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (reader_.joinable()) reader_.join();
    }

    pid_t pid() const { return pid_; }
    // When the program took charge of the system's stop signals (it holds them back from its
    // first line, see app/main.cpp): a stop before that, while the loader still runs, ends it the
    // system's way, before any code of its own could do anything.
    std::optional<Clock::time_point> in_charge() {
        for (const auto end = Clock::now() + kGiveUp; Clock::now() < end && !ended();) {
            if (stop_signals_held()) return Clock::now();
            std::this_thread::sleep_for(2ms);
        }
        return std::nullopt;
    }
    std::string log() const {
        std::lock_guard lock(mutex_);
        return log_;
    }
    // Whether the log came to hold `text`, looking until the process ends or the long limit.
    bool wait_for_log(std::string_view text) {
        for (const auto end = Clock::now() + kGiveUp; Clock::now() < end;) {
            if (log().find(text) != std::string::npos) return true;
            if (ended()) return log().find(text) != std::string::npos;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    // Waits for the end (at most the long limit): the exit status, 1000 + the signal for one a
    // signal ended, -1 for one still running.
    int wait_end() {
        for (const auto end = Clock::now() + kGiveUp; Clock::now() < end && !ended();)
            std::this_thread::sleep_for(10ms);
        if (!ended()) return -1;
        return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : 1000 + WTERMSIG(*status_);
    }
    Clock::time_point ended_at() const { return ended_at_; }

  private:
    bool stop_signals_held() const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        const std::uint64_t term = std::uint64_t{1} << (SIGTERM - 1);
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("SigBlk:") || line.starts_with("SigCgt:")) {
                if (std::stoull(line.substr(7), nullptr, 16) & term) return true;
            }
        }
        return false;
    }
    bool ended() {
        if (status_) return true;
        int status = 0;
        if (pid_ <= 0 || waitpid(pid_, &status, WNOHANG) != pid_) return false;
        ended_at_ = Clock::now();
        status_ = status;
        return true;
    }

    pid_t pid_ = 0;
    Clock::time_point ended_at_;
    std::optional<int> status_;
    mutable std::mutex mutex_;
    std::string log_;
    std::thread reader_;
};

// The X server the test runs under, as a user's desktop would speak to the window.
class XServer {
  public:
    // A window may go between the listing and the reading of its attributes (the window of a
    // process that is ending): Xlib's own handler would end the test for that, so errors are
    // taken as the failed call's answer instead.
    XServer() : display_(XOpenDisplay(nullptr)) {
        XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
    }
    ~XServer() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    explicit operator bool() const { return display_ != nullptr; }

    // The shown top-level window of process `pid`, once there is one.
    std::optional<::Window> shown_window_of(pid_t pid) {
        const Atom pid_atom = XInternAtom(display_, "_NET_WM_PID", False);
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        std::optional<::Window> found;
        if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) ==
            0) {
            return found;
        }
        for (unsigned int i = 0; i < count && !found; ++i) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display_, children[i], &attributes) == 0 ||
                attributes.map_state != IsViewable) {
                continue;
            }
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* value = nullptr;
            if (XGetWindowProperty(display_, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type,
                                   &format, &items, &after, &value) == Success &&
                value != nullptr) {
                if (items == 1 && format == 32 &&
                    *reinterpret_cast<unsigned long*>(value) == static_cast<unsigned long>(pid)) {
                    found = children[i];
                }
                XFree(value);
            }
        }
        if (children != nullptr) XFree(children);
        return found;
    }

    // What a window manager sends when the user clicks the window's close button.
    void ask_to_close(::Window window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] =
            static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, window, False, NoEventMask, &event);
        XFlush(display_);
    }

  private:
    ::Display* display_;
};

// One connection for the whole run: the server starts afresh whenever its last client leaves, and
// a connection asked for meanwhile would be refused.
XServer& x_server() {
    static XServer x;
    return x;
}

// What of a profile must outlive any exit: its dictionaries, favourites and groups, and the
// module set with no version quarantined.
struct Kept {
    std::vector<storage::CatalogDictionaryRow> dictionaries;
    std::set<std::string> favorites;
    contracts::ModuleSet active;
    std::int64_t quarantined = -1;
    friend bool operator==(const Kept&, const Kept&) = default;
};

std::int64_t quarantined_versions(modules::ModuleManager& manager) {
    auto db = manager.lock_module_registry();
    auto statement = db->prepare("SELECT count(*) FROM module_versions WHERE status='quarantined'");
    if (!statement) return -1;
    auto count = statement->query_row(
        [](const storage::Row& row) { return storage::sqlite_row_get_int(row, 0); });
    return count ? *count : -1;
}

// The profile under `home` opened as the next start opens it (its lock free, every record
// readable), and what it holds; a failure is the test's.
Kept kept_in(const fs::path& home) {
    Kept kept;
    const auto app_data = app_data_of(home);
    auto host =
        shell::module_host_config(app_data, app_data / "profile", shell::builtin_trust_root());
    EXPECT_TRUE(host) << host.error().to_text();
    if (!host) return kept;
    auto snapshot = host->module_manager->read_active_set();
    EXPECT_TRUE(snapshot) << snapshot.error().to_text();
    if (snapshot) kept.active = snapshot->active;
    kept.quarantined = quarantined_versions(*host->module_manager);
    if (!fs::exists(app_data / "profile" / "library.sqlite")) return kept;
    auto opened = profile::open_and_upgrade_profile(app_data / "profile", shell::kCoreVersion);
    EXPECT_TRUE(opened) << opened.error().to_text();
    if (!opened) return kept;
    auto library =
        library::LibraryService::open(std::move(*opened).into_library(), true,
                                      std::make_shared<library::testing::FakeImportBackend>());
    EXPECT_TRUE(library) << library.error().to_text();
    if (!library) return kept;
    auto rows = library->list_dictionaries_page(std::nullopt, 100);
    EXPECT_TRUE(rows) << rows.error().to_text();
    if (rows) kept.dictionaries = *rows;
    auto favorites = library->favorite_dictionaries();
    EXPECT_TRUE(favorites) << favorites.error().to_text();
    if (favorites) kept.favorites = *favorites;
    return kept;
}

// A profile as a user's is after some use: one full start (the starter modules installed and
// probed), then two dictionaries imported, one of them a favourite, both in a group.
void fill_profile(const fs::path& home) {
    {
        Running first(home);
        ASSERT_TRUE(first.wait_for_log("command module_reader answered")) << first.log();
        kill(first.pid(), SIGTERM);
        ASSERT_EQ(first.wait_end(), 0) << first.log();
    }
    const auto app_data = app_data_of(home);
    auto opened = profile::open_and_upgrade_profile(app_data / "profile", shell::kCoreVersion);
    ASSERT_TRUE(opened) << opened.error().to_text();
    auto backend = std::make_shared<library::testing::FakeImportBackend>();
    auto library = library::LibraryService::open(std::move(*opened).into_library(), true, backend);
    ASSERT_TRUE(library) << library.error().to_text();
    std::vector<std::string> ids;
    for (const std::string stem : {"house", "river"}) {
        backend->set_scripts({library::testing::entries_script(300, stem)});
        const fs::path source = home / (stem + ".dsl");
        storage::testing::write_file(source, "source");
        library::StoredSource stored;
        stored.main = source;
        auto selection = library->register_import_selection_default(stored);
        ASSERT_TRUE(selection) << selection.error().to_text();
        auto job = library->start_import({1, *selection, std::nullopt, {}}, backend->binding);
        ASSERT_TRUE(job) << job.error().to_text();
        std::optional<library::StoredJob> done;
        for (const auto end = Clock::now() + kGiveUp; Clock::now() < end && !done;) {
            auto stored_job = library->load_job(*job);
            if (stored_job && records::is_final_stage(stored_job->snapshot.stage))
                done = *stored_job;
            else
                std::this_thread::sleep_for(20ms);
        }
        ASSERT_TRUE(done);
        ASSERT_EQ(done->snapshot.stage, records::JobStage::ready);
        ids.push_back(done->snapshot.dictionary_id);
    }
    ASSERT_TRUE(library->set_favorite_dictionary(ids.front(), true));
    ASSERT_TRUE(library->save_group("g1", "Оба", ids));
}

// One start ended at `moment` after it began, the way given: the process must end within the
// bound, with status 0.
void end_at(const fs::path& home, Way way, std::chrono::milliseconds moment, XServer& x) {
    SCOPED_TRACE(std::string(name_of(way)) + " at " + std::to_string(moment.count()) + " ms");
    Running app(home);
    ASSERT_GT(app.pid(), 0);
    const auto started = app.in_charge();
    ASSERT_TRUE(started) << app.log();
    std::this_thread::sleep_until(*started + moment);
    Clock::time_point asked;
    if (way == Way::signal) {
        asked = Clock::now();
        kill(app.pid(), SIGTERM);
    } else {
        // A window can only be closed once it is shown: as soon as it is, if that is later.
        std::optional<::Window> window;
        for (const auto end = Clock::now() + kGiveUp; !window && Clock::now() < end;) {
            window = x.shown_window_of(app.pid());
            if (!window) std::this_thread::sleep_for(20ms);
        }
        ASSERT_TRUE(window) << app.log();
        asked = Clock::now();
        x.ask_to_close(*window);
    }
    const int status = app.wait_end();
    ASSERT_NE(status, -1) << "still running " << kGiveUp.count() << " s later:\n" << app.log();
    EXPECT_EQ(status, 0) << app.log();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(app.ended_at() - asked);
    EXPECT_LT(took, kExitBound) << "ended " << took.count() << " ms later:\n" << app.log();
    std::printf("%s at %lld ms: ended %lld ms later\n", name_of(way),
                static_cast<long long>(moment.count()), static_cast<long long>(took.count()));
}

TEST(ExitExecutable, AFreshStartEndsAtOnceAtEveryMoment) {
    XServer& x = x_server();
    ASSERT_TRUE(x) << "no X server";
    for (const Way way : {Way::signal, Way::close}) {
        for (const auto moment : kMoments) {
            const TempFolder home;
            end_at(home.path(), way, moment, x);
            // Whatever the start got to, it opens again; no module was blamed for the page going.
            const Kept kept = kept_in(home.path());
            EXPECT_EQ(kept.quarantined, 0);
        }
    }
}

TEST(ExitExecutable, AFilledProfileEndsAtOnceAtEveryMomentAndKeepsWhatItHeld) {
    XServer& x = x_server();
    ASSERT_TRUE(x) << "no X server";
    const TempFolder home;
    ASSERT_NO_FATAL_FAILURE(fill_profile(home.path()));
    const Kept before = kept_in(home.path());
    ASSERT_EQ(before.dictionaries.size(), 2u);
    ASSERT_FALSE(before.active.empty());
    ASSERT_EQ(before.quarantined, 0);
    for (const Way way : {Way::signal, Way::close}) {
        for (const auto moment : kMoments) {
            end_at(home.path(), way, moment, x);
            EXPECT_EQ(kept_in(home.path()), before);
        }
    }
    // And it still starts as a user knows it.
    Running again(home.path());
    EXPECT_TRUE(again.wait_for_log("command module_reader answered")) << again.log();
    kill(again.pid(), SIGTERM);
    EXPECT_EQ(again.wait_end(), 0) << again.log();
}

}  // namespace
