#include <cstdio>

#include "loopback_shell.hpp"

namespace wordmere::e2e {

LoopbackShell::LoopbackShell(shell::AppConfig config, shell::Dispatcher& dispatcher)
    : config_(std::move(config)), dispatcher_(dispatcher) {}

model::Result<std::filesystem::path> LoopbackShell::app_data_dir() const {
    return shell::resolve_app_data_dir(config_.identifier);
}

model::Result<std::filesystem::path> LoopbackShell::resource_dir() const {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(model::AppError::from_io_error(ec));
    return exe.parent_path();
}

model::Result<void> LoopbackShell::create_window(const shell::WindowConfig& window) {
    std::lock_guard guard(lock_);
    window_open_ = true;
    std::printf("window %s open\n", window.label.c_str());
    std::fflush(stdout);
    changed_.notify_all();
    return {};
}

void LoopbackShell::emit(std::string event, std::string payload_json) {
    if (!subscriptions_.wants(event)) return;
    std::lock_guard guard(lock_);
    events_.push_back({next_seq_++, std::move(event), std::move(payload_json)});
    // The driver polls often; a bounded queue keeps a stalled one from growing it.
    while (events_.size() > 1024)
        events_.pop_front();
    changed_.notify_all();
}

void LoopbackShell::request_exit(int code) {
    std::lock_guard guard(lock_);
    if (!stop_) exit_code_ = code;
    stop_ = true;
    changed_.notify_all();
}

void LoopbackShell::request_restart(shell::Reply held) {
    std::lock_guard guard(lock_);
    held_.push_back(std::move(held));
    std::printf("restart requested\n");
    std::fflush(stdout);
    stop_ = true;
    changed_.notify_all();
}

void LoopbackShell::message_box(std::string caption, std::string text) {
    std::printf("message box %s: %s\n", caption.c_str(), text.c_str());
    std::fflush(stdout);
}

model::Result<void> LoopbackShell::open_uri(std::string uri) {
    std::printf("open %s\n", uri.c_str());
    std::fflush(stdout);
    return {};
}

void LoopbackShell::call(std::string command, nlohmann::json args, const std::string& page_origin,
                         shell::Reply reply) {
    // The window's checks: label "main", and the page must come from this host's own origin.
    const shell::Caller caller{
        "main", "main",
        page_origin == origin_ ? shell::CallOrigin::local : shell::CallOrigin::remote};
    shell::Call c{std::move(command), std::move(args), this, std::move(reply)};
    const auto shell_commands = [this](std::string_view name, const nlohmann::json& a,
                                       shell::Reply& r) {
        if (shell::handle_event_command(subscriptions_, name, a, r)) return true;
        if (name == shell::kShellStartDragging || name == shell::kShellToggleMaximize) {
            r.resolve("null");  // no window to move here
            return true;
        }
        return false;
    };
    shell::route_page_call(config_.permissions, dispatcher_, shell_commands, caller, std::move(c));
}

std::vector<LoopbackShell::Event> LoopbackShell::events_after(std::uint64_t after, int wait_ms) {
    std::unique_lock guard(lock_);
    const auto ready = [&] { return stop_ || (!events_.empty() && events_.back().seq > after); };
    changed_.wait_for(guard, std::chrono::milliseconds(wait_ms), ready);
    std::vector<Event> out;
    for (const auto& e : events_) {
        if (e.seq > after) out.push_back(e);
    }
    return out;
}

void LoopbackShell::wait_for_start() {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return window_open_ || stop_; });
}

int LoopbackShell::wait_for_exit() {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return stop_; });
    return exit_code_;
}

bool LoopbackShell::stopping() const {
    std::lock_guard guard(lock_);
    return stop_;
}

}  // namespace wordmere::e2e
