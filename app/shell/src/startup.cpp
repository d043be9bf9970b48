#include "wordmere/shell/startup.hpp"

#include "wordmere/base/base64.hpp"
#include "wordmere/base/thread.hpp"
#include "wordmere/base/utf8.hpp"

namespace wordmere::shell {

model::Result<Updater> Updater::create(std::string_view pubkey) {
    const auto bad = [] {
        return model::fail(model::code::updater_key_invalid,
                           "Некорректный публичный ключ обновлений");
    };
    const auto file = base::base64_decode_to_string(pubkey);
    if (!file) return bad();
    // "untrusted comment: …\n<base64 key>\n"
    const auto first = file->find('\n');
    if (!file->starts_with("untrusted comment: ") || first == std::string::npos) return bad();
    auto line = std::string_view(*file).substr(first + 1);
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto key = base::base64_decode_to_string(line);
    if (!key || key->size() != 42 || !key->starts_with("Ed")) return bad();
    Updater updater;
    updater.key_ = std::move(*key);
    return updater;
}

model::Result<void> setup_hook(ShellHost& app, std::shared_ptr<std::atomic<bool>> shutdown_flag) {
    auto data = app.app_data_dir();
    if (!data) return std::unexpected(data.error());
    auto thread = base::spawn("wordmere-start", [&app, profile = *data / "profile",
                                                 flag = std::move(shutdown_flag)]() mutable {
        startup_worker(app, std::move(profile), std::move(flag));
    });
    if (!thread) return std::unexpected(model::AppError::internal_error());
    // Left to run on its own: the window shows while it works.
    thread->detach();
    return {};
}

void startup_worker(ShellHost& app, std::filesystem::path, std::shared_ptr<std::atomic<bool>>) {
    // The services behind these states are not part of this build: their slots stay empty, and
    // the working folder (read from the profile) is not registered at all.
    auto& states = app.states();
    states.manage(std::make_shared<ModuleControlState>());
    states.manage(std::make_shared<ModuleUiState>());
    states.manage(std::make_shared<CoreUpdateState>());
    states.manage(std::make_shared<ResourceSlot>());
    states.manage(std::make_shared<DesktopSlot>());
    const auto& windows = app.config().windows;
    if (windows.empty()) {
        report_startup_failure(
            app, model::AppError::make(model::code::window_failed, "Нет окна в конфигурации"));
        return;
    }
    if (auto opened = app.create_window(windows.front()); !opened) {
        report_startup_failure(app, opened.error());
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
    shutdown_flag.store(true);
    const auto state = app.states().find<ModuleUiState>();
    if (!state) return;
    const auto service = state->service.get();
    if (!service) return;
    service->close_export_jobs();
}

}  // namespace wordmere::shell
