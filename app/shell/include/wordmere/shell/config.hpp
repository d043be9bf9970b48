#pragma once

// The application's fixed settings (name, version, identifier, page origin, security policy)
// and the windows it declares, built once at start-up and read from then on.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "wordmere/model/error.hpp"
#include "wordmere/shell/page_files.hpp"
#include "wordmere/shell/permissions.hpp"
#include "wordmere/shell/serve.hpp"

namespace wordmere::shell {

inline constexpr std::string_view kProductName = "Wordmere Zuno";
inline constexpr std::string_view kVersion = "0.4.20";
inline constexpr std::string_view kIdentifier = "xq.fenowl.wordmere.zuno";
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self' blob:; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' http://127.0.0.1:*; media-src http://127.0.0.1:*; "
    "connect-src ipc: http://ipc.localhost; frame-src 'self' about:; object-src 'none'; "
    "base-uri 'none'; form-action 'none'";

// The shell's own scheme and the page's origin under it.
inline constexpr std::string_view kPageScheme = "wordmere";
inline constexpr std::string_view kPageOrigin = "wordmere://localhost";

struct WindowConfig {
    std::string label = "main";
    std::string url = "index.html";
    bool create = false;  // opened by the start-up sequence, not by the shell on its own
    std::string title{kProductName};
    int width = 1280;
    int height = 840;
    int min_width = 800;
    int min_height = 600;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool decorations = true;
    bool visible = true;
    bool focus = true;
    bool fullscreen = false;
    bool maximized = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool file_drop = true;      // dropped files go to the page as events
    bool zoom_hotkeys = false;  // no zoom by keyboard or wheel
    bool incognito = false;
    bool dev_tools = false;
};

struct PackageInfo {
    std::string name{kProductName};
    std::string version{kVersion};
    std::string authors;
    std::string description;
    std::string package_name = "wordmere-desktop";
};

// The whole compiled-in configuration, built once per process and read-only afterwards.
struct AppConfig {
    std::string product_name{kProductName};
    std::string version{kVersion};
    std::string identifier{kIdentifier};
    std::vector<WindowConfig> windows;
    std::string csp{kContentSecurityPolicy};
    bool freeze_prototype = false;
    std::string dev_url = "http://127.0.0.1:1420/";
    std::string frontend_dist = "../dist";
    std::string updater_pubkey;  // component "updater", member "pubkey"
    PackageInfo package;
    const PageFiles* page_files = nullptr;
    ServeRules serve;
    PermissionList permissions;
    std::string donation_url_en;
    std::string donation_url_other;
};

// Builds the configuration around a page file table. Fails only on broken build data.
model::Result<AppConfig> generated_context(const PageFiles& files);

// Builds it on a thread of its own with an 8 MiB stack and waits. The failure is the text the
// process stops with (status 101).
std::expected<AppConfig, std::string> build_config_on_thread(const PageFiles& files);

// True for a semantic version 2.0.0 text.
bool is_semver(std::string_view text);

// The user's data and cache folders for this application: $XDG_DATA_HOME (or ~/.local/share)
// and $XDG_CACHE_HOME (or ~/.cache), each joined with the identifier.
model::Result<std::filesystem::path> resolve_app_data_dir(std::string_view identifier);
model::Result<std::filesystem::path> resolve_cache_dir(std::string_view identifier);

}  // namespace wordmere::shell
