#pragma once

// The one table of the page's commands. Per command: the arguments its wrapper binds, the
// request it reads and the answer it writes, where it checks the interface version, whether it
// takes the library service and measures its service time, and how it runs. The shell's
// dispatcher and permission manifest and the command road all read this table.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "wordmere/records/call_data.hpp"

namespace wordmere::records {

// Which service a command's body works on.
enum class Area : std::uint8_t {
    library,
    working_folder,
    module_panels,
    module_operations,
    core_update
};

// The named arguments a wrapper binds, in this order. `state` and `desktop` are shared states,
// `app` the application handle, `request` the call's request.
enum class ArgumentForm : std::uint8_t {
    state_request,
    request_only,
    app_request,
    app_state_request,
    state_desktop_request,  // `move_working_folder`: two shared states
};

// The shared state behind the argument `state` (for `state_desktop_request`: the working folder;
// `desktop` is always the library service's slot).
enum class StateKind : std::uint8_t {
    none,
    desktop,
    working_folder,
    module_ui,
    module_control,
    core_update
};

struct CommandEntry {
    std::string_view name;
    Area area;
    ArgumentForm form;
    StateKind state;
    RequestKind request;
    std::string_view request_type;
    AnswerKind answer;
    std::string_view answer_type;
    VersionCheck version;
    bool takes_service;  // takes the `DesktopService` from its `ServiceSlot`
    bool measured;
    // Not empty: kept in the table but refused to every window; after a good version the
    // command fails with "validation_disabled" and this.
    std::string_view refusal;
    RequestReader read;
    TextWriter write;
    bool inline_run = false;  // answered before the dispatcher returns

    constexpr bool validation() const { return !refusal.empty(); }
};

inline constexpr std::size_t kCommandCount = 63;

std::span<const CommandEntry, kCommandCount> commands();

// Exact, case-sensitive match of the whole name; allocates nothing (length first, then the few
// names of that length).
std::optional<std::size_t> command_index(std::string_view name);
const CommandEntry* find_command(std::string_view name);

// "allow-" / "deny-" followed by the name with every "_" written "-".
std::string allow_permission_id(std::string_view command);
std::string deny_permission_id(std::string_view command);

}  // namespace wordmere::records
