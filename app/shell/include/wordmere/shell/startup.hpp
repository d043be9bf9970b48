#pragma once

// Start-up: the updater's key, the set-up hook and the thread that opens the services and then
// the window, and how a start-up failure is shown.

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "wordmere/model/error.hpp"
#include "wordmere/shell/shell_host.hpp"

namespace wordmere::shell {

// The application updater as the shell builds it: the public key its releases must verify with.
class Updater {
  public:
    // `pubkey` is the base64 form of a minisign public key file.
    static model::Result<Updater> create(std::string_view pubkey);
    std::string_view key_id() const { return std::string_view(key_).substr(2, 8); }
    std::string_view ed25519_key() const { return std::string_view(key_).substr(10, 32); }

  private:
    std::string key_;  // "Ed", 8 bytes of key id, 32 bytes of key
};

// The set-up hook: resolves the profile folder and starts the start-up thread, which opens the
// window last. Until the services exist, start-up registers their states empty, so every command
// answers its service's absence.
model::Result<void> setup_hook(ShellHost& app, std::shared_ptr<std::atomic<bool>> shutdown_flag);

// The start-up thread's body (run detached by the hook).
void startup_worker(ShellHost& app, std::filesystem::path profile_folder,
                    std::shared_ptr<std::atomic<bool>> shutdown_flag);

// One standard-error line, the message box for an unavailable working folder, then exit 1.
void report_startup_failure(ShellHost& app, const model::AppError& error, std::FILE* err = stderr);

// The Exit run event: sets the flag, then closes the export runner when the module panel service
// is still there.
void on_exit_event(ShellHost& app, std::atomic<bool>& shutdown_flag);

}  // namespace wordmere::shell
