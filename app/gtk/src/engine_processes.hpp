#pragma once

// The web engine's helper processes (its network, web and GPU processes), children of this
// process, and their end. The network process keeps the page's local storage: it writes changes
// in batches (a change waits up to half a second) and settles the database as it ends. The
// engine lets its helpers go only from the main loop, once its context is released; until then
// they run on, and after this process ends or execs they end on their own time. A new engine on
// the same storage (the restart after a Core update, a quick new start) must not open that
// database meanwhile: it would read the last batch as missing, or find the file locked and read
// nothing, and the page's stored settings would be lost. So the shell, on its way out, runs the
// main loop until the helpers have ended.

#include <chrono>
#include <vector>

#include "wordmere/base/unique_fd.hpp"

namespace wordmere::gtk {

// A process descriptor for each of the engine's helper processes among this process's
// children, readable once that process has ended; nothing is reaped.
std::vector<base::UniqueFd> engine_helper_processes();

// Runs the default main context until each of `processes` has ended or `limit` has passed; true
// when they have all ended. On the main thread only.
bool run_until_ended(std::vector<base::UniqueFd> processes, std::chrono::milliseconds limit);

}  // namespace wordmere::gtk
