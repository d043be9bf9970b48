#pragma once

// Start-up: the set-up hook and the thread that opens the services and then the window, and how
// a start-up failure is shown.

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "wordmere/base/channel.hpp"
#include "wordmere/base/thread.hpp"
#include "wordmere/model/error.hpp"
#include "wordmere/records/library.hpp"
#include "wordmere/shell/shell_host.hpp"
#include "wordmere/shell/startup_services.hpp"
#include "wordmere/shell/trust_root.hpp"

namespace wordmere::shell {

// The start-up: the set-up hook starts one thread, which opens the working folder, the module
// host, the profile, the library service and the loopback servers in a fixed order, registers the
// shared states and opens the window last; then it forwards job events to the page until the
// shutdown flag is set or the library closes the channel. A failed start-up opens no window.
//
// The object owns that thread: it holds the shell only by reference, so the owner joins it
// (`join`, or the destructor) after the event loop has ended and the flag is set, and before the
// shell goes away.
class Startup {
  public:
    explicit Startup(StartupServices services = {},
                     TrustRootTexts trust_root = builtin_trust_root());
    Startup(const Startup&) = delete;
    Startup& operator=(const Startup&) = delete;
    ~Startup();

    // The set-up hook, once, on the event loop's thread: resolves the profile folder and starts
    // the start-up thread. Fails when the application data folder is unknown or there is no
    // thread to be had.
    model::Result<void> setup_hook(ShellHost& app,
                                   std::shared_ptr<std::atomic<bool>> shutdown_flag);

    // Waits for the start-up thread to end. The forwarding stops within one wait of the flag.
    void join();

  private:
    StartupServices services_;
    TrustRootTexts trust_root_;
    std::optional<base::Thread<void>> thread_;
};

// What the hook hands the thread.
struct StartupContext {
    ShellHost* app = nullptr;
    std::filesystem::path profile_folder;  // <app data>/profile
    std::shared_ptr<std::atomic<bool>> shutdown_flag;
    TrustRootTexts trust_root;
    StartupServices services;
    std::FILE* err = stderr;  // where a failure's line goes
};

// The start-up thread's body: the steps in order, then the forwarding. On the first failure it
// reports it and ends; the states registered so far stay registered.
void startup_worker(StartupContext context);

// One standard-error line, the message box for an unavailable working folder, then exit 1.
void report_startup_failure(ShellHost& app, const model::AppError& error, std::FILE* err = stderr);

// Sends each job event to every web view as "job_event", waiting at most 100 ms at a time, until
// the flag is set or every sender is gone.
void forward_job_events(ShellHost& app, base::Receiver<records::JobSnapshot>& events,
                        const std::atomic<bool>& shutdown_flag);

// The Exit run event: sets the flag, then closes the export runner when the module panel service
// is still there.
void on_exit_event(ShellHost& app, std::atomic<bool>& shutdown_flag);

}  // namespace wordmere::shell
