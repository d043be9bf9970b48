#pragma once

// Which commands a page may call: the permission lists of the application and of each module
// panel, checked before any command runs.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wordmere/model/error.hpp"

namespace wordmere::shell {

// Where a call comes from: the application's own page, or a page of any other address.
enum class CallOrigin : std::uint8_t { local, remote };

// The shell's own commands the page may use, and two it may not.
inline constexpr std::string_view kShellListen = "shell:event|listen";
inline constexpr std::string_view kShellUnlisten = "shell:event|unlisten";
inline constexpr std::string_view kShellEmit = "shell:event|emit";
inline constexpr std::string_view kShellStartDragging = "shell:window|start_dragging";
inline constexpr std::string_view kShellToggleMaximize = "shell:window|toggle_maximize";
inline constexpr std::string_view kShellMinimize = "shell:window|minimize";

struct Permission {
    std::string identifier;
    std::vector<std::string> allow;  // command names
    std::vector<std::string> deny;
};

// One owner's permissions; the application's own manifest has the empty key.
struct PermissionManifest {
    std::string key;
    std::vector<Permission> permissions;
};

struct Capability {
    std::string identifier;
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    CallOrigin context = CallOrigin::local;
    // Bare identifiers name the application's permissions; "<manifest key>:<identifier>" the
    // shell's.
    std::vector<std::string> permissions;
};

struct GrantEntry {
    CallOrigin context = CallOrigin::local;
    std::vector<std::string> windows;   // label patterns ("*" matches any run of characters)
    std::vector<std::string> webviews;  // label patterns
    std::optional<std::string> scope;
};

// The resolved command permission list the shell consults on every call; read-only once built.
class PermissionList {
  public:
    using Grants = std::map<std::string, std::vector<GrantEntry>, std::less<>>;

    static model::Result<PermissionList> resolve(std::span<const PermissionManifest> manifests,
                                                 std::span<const Capability> capabilities,
                                                 std::span<const std::string> enabled);

    // True only when a grant entry matches and no denial does.
    bool permits(std::string_view command, std::string_view window, std::string_view webview,
                 CallOrigin origin) const;

    const Grants& allowed() const { return allowed_; }
    const Grants& denied() const { return denied_; }
    // Set: the application brings its own manifest, so its commands are governed too.
    bool has_app_manifest() const { return has_app_manifest_; }

  private:
    Grants allowed_;
    Grants denied_;
    bool has_app_manifest_ = false;
};

// Two permissions per application command: allow-<name> and deny-<name>.
PermissionManifest application_manifest();
// The shell's built-in event and window manifests.
std::vector<PermissionManifest> shell_manifests();
// The page capability "main": 56 application commands and four shell commands.
Capability page_capability();
// Everything above, resolved with "main" enabled.
model::Result<PermissionList> command_permission_list();

bool label_matches(std::string_view pattern, std::string_view label);

// Plain texts the page receives when a call never reached a command.
std::string permission_refusal(std::string_view command);
std::string no_such_command_refusal(std::string_view command);

}  // namespace wordmere::shell
