/*
 * Starts and joins the start-up thread, reports a failed start, and winds down the services at
 * exit. The exit handler and the worker share the shutdown flag and the host's state registry.
 */
#include "wordmere/shell/startup.hpp"

#include "wordmere/base/thread.hpp"
#include "wordmere/base/utf8.hpp"

namespace wordmere::shell {

Startup::Startup(StartupServices services, TrustRootTexts trust_root)
    : services_(std::move(services)), trust_root_(std::move(trust_root)) {}

Startup::~Startup() {
    join();
}

model::Result<void> Startup::setup_hook(ShellHost& app,
                                        std::shared_ptr<std::atomic<bool>> shutdown_flag) {
    auto data = app.app_data_dir();
    if (!data) return std::unexpected(data.error());
    StartupContext context{
        .app = &app,
        .profile_folder = *data / "profile",
        .shutdown_flag = std::move(shutdown_flag),
        .trust_root = trust_root_,
        .services = services_,
    };
    // The context is moved into the thread but holds the host by plain pointer, so the host must
    // live until join() returns.
    auto thread = base::spawn("wordmere-start", [context = std::move(context)]() mutable {
        startup_worker(std::move(context));
    });
    if (!thread) return std::unexpected(model::AppError::internal_error());
    thread_.emplace(std::move(*thread));
    return {};
}

void Startup::join() {
    if (thread_) {
        (void)thread_->wait();
        // Clearing the handle makes a second join, such as the destructor's, do nothing.
        thread_.reset();
    }
}

void report_startup_failure(ShellHost& app, const model::AppError& error, std::FILE* err) {
    const std::string line =
        "Не удалось открыть Wordmere: " + base::to_lossy_utf8(error.to_text()) + "\n";
    std::fwrite(line.data(), 1, line.size(), err);
    std::fflush(err);
    if (error.code == model::code::working_folder_unavailable)
        app.message_box("Wordmere", error.message);
    app.request_exit(1);
}

void on_exit_event(ShellHost& app, std::atomic<bool>& shutdown_flag) {
    // Set before the early returns, since forward_job_events() ends on it and the worker checks it
    // before creating the window. An exit can come before the panel state is registered.
    shutdown_flag.store(true);
    const auto state = app.states().find<ModuleUiState>();
    if (!state) return;
    const auto service = state->service.get();
    if (!service) return;
    // First, as it never waits: the bodies that wait for the page are let go, so the command
    // threads end soon after the window.
    service->page_closed();
    service->close_export_jobs();
}

}  // namespace wordmere::shell
