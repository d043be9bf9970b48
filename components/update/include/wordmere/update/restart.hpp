#pragma once

// Restarting the application: the process is replaced by the executable with the original
// arguments. That is this program itself, unless an install has put a new build at its path
// (the running program's own file is the old build from then on). Every lock file is
// close-on-exec, so the new program starts with none held.

#include <filesystem>

namespace wordmere::update {

// The executable a restart starts: "/proc/self/exe" until an install names the new build's path.
void set_restart_executable(std::filesystem::path path);
std::filesystem::path restart_executable();

// execv of the restart executable with `argv`; if that fails, the reason goes to standard error
// and the process ends with status 1, so a failed restart never leaves a process without its
// services running on.
[[noreturn]] void restart_process(char** argv);

}  // namespace wordmere::update
