#pragma once

// What the window benchmarks share: a display to run on (xvfb-run when there is none), the
// executable of this build, a window's page up, and the load they were measured at.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "window_process.hpp"

namespace wordmere::bench {

// The load averages as `uptime` prints them.
std::string load_average();

// Runs this program again under xvfb-run when there is no display; false when it cannot. Call
// first in main, before the benchmark library takes its flags out.
bool have_display(int argc, char** argv);

// The window's executable: `argument` if given, else WORDMERE_BENCH_APP, else the one of this
// build (app/wordmere-zuno beside the bench folder).
std::filesystem::path find_app(const char* argument);

// The last 2,000 bytes of a window's log, indented, for a failure's message.
std::string log_tail(const WindowProcess& w);

// Until the first command is answered in the window's debug log (at most five minutes), or
// `interrupted` says to stop; `name` names the window in a failure.
std::expected<void, std::string> wait_for_page(WindowProcess& w, const char* name,
                                               const std::function<bool()>& interrupted);

}  // namespace wordmere::bench
