#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wordmere::shell {

// Which service a command works on.
enum class Area : std::uint8_t {
    library,
    working_folder,
    module_panels,
    module_operations,
    core_update
};

// The named arguments a wrapper binds, in order:
//   a: state, request        b: request        c: app, request
//   d: app, state, request   e: state, desktop, request
enum class ArgForm : std::uint8_t { a, b, c, d, e };

// The shared state behind the argument `state` (for form e: the working folder; `desktop` is
// always the library service's slot).
enum class StateKind : std::uint8_t {
    none,
    desktop,
    working_folder,
    module_ui,
    module_control,
    core_update
};

// What the `data` of the request envelope carries; `own_record` means the request is the
// command's record itself, with its own `api_version`.
enum class DataKind : std::uint8_t {
    none,
    text,
    number,
    record,
    text_or_null,
    version_text,
    own_record
};

struct CommandEntry {
    std::string_view name;
    Area area;
    ArgForm form;
    StateKind state;
    bool inline_run = false;  // answered before the dispatcher returns
    bool validation = false;  // kept in the table, refused to every window
};

inline constexpr std::size_t kCommandCount = 63;

// Every application command, in the order of their areas.
extern const std::array<CommandEntry, kCommandCount> kCommands;

// Exact, case-sensitive match of the whole name; allocates nothing (length first, then the few
// names of that length).
std::optional<std::size_t> find_command(std::string_view name);

// "allow-" / "deny-" followed by the name with every "_" written "-".
std::string allow_permission_id(std::string_view command);
std::string deny_permission_id(std::string_view command);

// The message a validation command refuses with.
std::string_view validation_message(const CommandEntry& entry);

}  // namespace wordmere::shell
