// The executable: a profile restore from the command line, or the window application.
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app_services.hpp"
#include "wordmere/commands/file_dialogs.hpp"
#include "wordmere/commands/gtk_dialogs.hpp"
#include "wordmere/commands/install.hpp"
#include "wordmere/gtk/gtk_shell.hpp"
#include "wordmere/profile/restore.hpp"
#include "wordmere/shell/config.hpp"
#include "wordmere/shell/dispatcher.hpp"
#include "wordmere/shell/drag_drop.hpp"
#include "wordmere/shell/entry.hpp"
#include "wordmere/shell/startup.hpp"
#include "wordmere/sources/clipboard.hpp"
#include "wordmere/update/minisign.hpp"
#include "wordmere/update/restart.hpp"

namespace {

using namespace wordmere;

// Before the text of whatever kept the application from starting.
constexpr std::string_view kStartFailed = "Не удалось запустить Wordmere: ";

int stop(const std::string& message, int status) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return status;
}

// The window shell's clipboard as the import sources read it.
class WindowClipboard final : public sources::ClipboardReader {
  public:
    explicit WindowClipboard(gtk::GtkShell& shell) : shell_(shell) {}
    std::optional<std::vector<std::filesystem::path>> file_list() override {
        return shell_.clipboard_files();
    }
    std::optional<std::string> text() override { return shell_.clipboard_text(); }

  private:
    gtk::GtkShell& shell_;
};

// The window's dialogs and their closing. A test build answers them from the files of the folder
// that WORDMERE_TEST_DIALOGS names, where it names one; the shipped build has the toolkit's only.
struct WindowDialogs {
    std::shared_ptr<sources::DialogHost> host;
    std::function<void()> close;
    // Makes the dialogs follow the language of the window's page.
    std::function<void(gtk::GtkShell&)> follow = [](gtk::GtkShell&) {};
};

WindowDialogs window_dialogs() {
#ifdef WORDMERE_TEST_DIALOGS
    if (const char* folder = std::getenv("WORDMERE_TEST_DIALOGS"); folder && *folder) {
        auto scripted = std::make_shared<commands::FileDialogHost>(folder);
        return {scripted, [scripted] { scripted->close(); }};
    }
#endif
    auto native = std::make_shared<commands::GtkDialogHost>();
    return {native, [native] { native->close(); },
            [native](gtk::GtkShell& shell) {
                native->follow_page_language([&shell](std::function<void(std::string)> done) {
                    shell.page_language(std::move(done));
                });
            }};
}

int run(char** argv) {
    auto shutdown_flag = std::make_shared<std::atomic<bool>>(false);
    shell::CommandRuntime runtime;
    shell::Dispatcher dispatcher(runtime);
    const auto dialogs = window_dialogs();
    commands::install_command_bodies(dispatcher, {.dialogs = dialogs.host});

    auto config = shell::build_config_on_thread(shell::embedded_page_files());
    if (!config) return stop(config.error(), 101);
    auto updater = update::MinisignPublicKey::from_base64_file(config->updater_pubkey);
    if (!updater) return stop(std::string(kStartFailed) + updater.error().to_text(), 101);
    std::string updater_public_key = config->updater_pubkey;

    // The drops the window records are the ones panels' imports may take as dropped.
    auto drops = std::make_shared<shell::LastDrop>();
    gtk::GtkShellOptions options;
    options.drop_record = drops;
    auto app = gtk::GtkShell::build(std::move(*config), dispatcher, std::move(options));
    if (!app) return stop(std::string(kStartFailed) + app.error(), 101);
    dialogs.follow(**app);

    shell::Startup startup(wordmere::app::app_startup_services({
        .host = app->get(),
        .updater_public_key = std::move(updater_public_key),
        .drops = drops,
        .clipboard = std::make_shared<WindowClipboard>(**app),
    }));
    const int code = (*app)->run({
        .setup = [&startup, shutdown_flag](
                     shell::ShellHost& host) { return startup.setup_hook(host, shutdown_flag); },
        .on_exit =
            [shutdown_flag](shell::ShellHost& host) { shell::on_exit_event(host, *shutdown_flag); },
    });
    // The flag is set: the start-up thread ends within one wait, before the shell goes.
    startup.join();
    // A body waiting for a dialog's answer gets "cancelled" before the runtime waits for it.
    dialogs.close();
    runtime.shutdown();
    if ((*app)->restart_requested()) {
        // Every lock file is close-on-exec, so the new program starts with none held.
        app->reset();
        // The new build's path after an install; on failure a line on stderr and status 1.
        update::restart_process(argv);
    }
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    const auto road = shell::read_command_line(std::span<const char* const>(argv, argc));
    if (const auto* s = std::get_if<shell::StopRoad>(&road)) return stop(s->message, s->status);
    if (const auto* r = std::get_if<shell::RestoreRoad>(&road)) {
        return shell::run_restore(
            *r,
            [](const std::filesystem::path& profile, const std::filesystem::path& backup) {
                return profile::restore_profile_backup(profile, backup);
            },
            stderr);
    }
    // A stop the system asks for before the window's loop runs waits for the loop, which takes it
    // as an exit request (so it ends the same way at every moment); until then every thread
    // started leaves these signals to this one.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    gtk::prepare_web_engine_environment();
    return run(argv);
}
