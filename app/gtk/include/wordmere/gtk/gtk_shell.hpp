#pragma once

// The desktop shell on GTK 3 and WebKitGTK: the window, the web view and the page's channel.
// The toolkit is touched only on its main thread; everything else reaches it through the
// ShellHost interface, which marshals the call there.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "wordmere/shell/dispatcher.hpp"
#include "wordmere/shell/drag_drop.hpp"
#include "wordmere/shell/shell_host.hpp"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _GtkWindow GtkWindow;

namespace wordmere::gtk {

// Sets what the web engine's own processes read from the environment when they start, for the
// way this machine draws (see WORDMERE_WEB_RENDERING). Call it first in main, before any thread
// starts: the environment is not safe to change once other threads may read it.
void prepare_web_engine_environment();

// What the application hands the event loop: the set-up hook, called once on the main thread
// after the loop has started, and the Exit handling, called when the loop is ending.
struct RunHandlers {
    std::function<model::Result<void>(shell::ShellHost&)> setup;
    std::function<void(shell::ShellHost&)> on_exit;
};

struct GtkShellOptions {
    // Where the web view keeps its storage and cache; by default the user's data and cache
    // folders joined with the identifier and "webview".
    std::filesystem::path webview_data_dir;
    std::filesystem::path webview_cache_dir;
    // Where every window records the paths of its last native drop; none keeps no record.
    std::shared_ptr<shell::LastDrop> drop_record;
};

// The desktop shell on GTK 3 and WebKitGTK. The toolkit is touched only on the thread that built
// the shell (the main thread); every ShellHost operation called from another thread is carried
// over to it.
class GtkShell final : public shell::ShellHost {
  public:
    // Initialises the toolkit and the web context with the page's scheme. The failure is the
    // shell's description of what went wrong.
    static std::expected<std::unique_ptr<GtkShell>, std::string> build(
        shell::AppConfig config, shell::Dispatcher& dispatcher, GtkShellOptions options = {});
    ~GtkShell() override;

    // Runs the event loop until the application exits; returns the exit code.
    int run(RunHandlers handlers);
    // True when a restart was asked for during the run: the caller replaces the process.
    bool restart_requested() const;

    const shell::AppConfig& config() const override;
    shell::StateRegistry& states() override;
    model::Result<std::filesystem::path> app_data_dir() const override;
    model::Result<std::filesystem::path> resource_dir() const override;
    model::Result<void> create_window(const shell::WindowConfig& window) override;
    void emit(std::string event, std::string payload_json) override;
    void request_exit(int code) override;
    void request_restart(shell::Reply held) override;
    void message_box(std::string caption, std::string text) override;
    model::Result<void> open_uri(std::string uri) override;

    // The clipboard, read on the main thread: its file list as local paths (nothing when it
    // holds none), and its text. Nothing as well once the main loop has ended.
    std::optional<std::vector<std::filesystem::path>> clipboard_files();
    std::optional<std::string> clipboard_text();

    // On the main thread: the language the main window's page shows ("ru", "en"), or empty when
    // it cannot tell; answered on the main thread once the page has said.
    void page_language(std::function<void(std::string)> done);

    // For the window tests, on the main thread: the main window and its web view, or null.
    GtkWindow* main_window() const;
    WebKitWebView* main_view() const;
    // Opens one more view of the page in its own window, as the window tests need.
    WebKitWebView* open_extra_view(const std::string& uri);

    struct Impl;

  private:
    explicit GtkShell(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace wordmere::gtk
