#pragma once

// What the window benchmarks share: a display to run on (xvfb-run when there is none), the
// executable of this build, a window's page up, and the load they were measured at.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "window_process.hpp"

namespace wordmere::bench {

// A number from the environment, or `fallback` where it is unset or empty.
double env_number(const char* name, double fallback);

// SIGINT, SIGTERM and SIGHUP then only say that the benchmark should stop, so that it still ends
// every window it started; `interrupted` says whether one came.
void stop_on_signals();
bool interrupted();

// The start of a window benchmark's main: runs it again under xvfb-run where there is no display
// (or says that `program` skipped), gives the benchmark library its flags, and finds the window's
// executable from the one argument left. Yields the executable, or the status to end main with.
std::expected<std::filesystem::path, int> start_window_bench(int& argc, char** argv,
                                                             const char* program);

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
