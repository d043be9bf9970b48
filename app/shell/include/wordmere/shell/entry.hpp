#pragma once

// The command line's roads (run the window, restore a profile, stop with a message) and the
// restore itself, decided before any window or service exists.

#include <cstdio>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <variant>

#include "wordmere/model/error.hpp"

namespace wordmere::shell {

// The two roads of the command line.
struct RunRoad {};
struct RestoreRoad {
    std::filesystem::path profile;
    std::filesystem::path backup;
};
// A stop before anything ran: the message for standard error and the exit status.
struct StopRoad {
    std::string message;
    int status;
};
using Road = std::variant<RunRoad, RestoreRoad, StopRoad>;

// argv[0] is never looked at. Only an exact "--restore-profile" first argument takes the restore
// road; arguments are kept as the bytes the system passed.
Road read_command_line(std::span<const char* const> argv);

using RestoreFn =
    std::function<model::Result<void>(const std::filesystem::path&, const std::filesystem::path&)>;

// Runs a restore and turns its outcome into the exit status (0, or 1 after one line on `err`).
int run_restore(const RestoreRoad& road, const RestoreFn& restore, std::FILE* err);

}  // namespace wordmere::shell
