#pragma once

// What the test worker tries when its scenario is "attempt": one thing a confined worker is
// refused, named by WORDMERE_TEST_ATTEMPT, on the target WORDMERE_TEST_TARGET (a path, a pid or
// a port), as a hostile worker would try it.

#include <filesystem>
#include <string>

namespace wordmere::worker::testing {

struct AttemptOutcome {
    bool refused = false;  // the system refused it (else `text` says what went wrong otherwise)
    std::string text;      // empty when it was allowed; else as the worker logs it
};

// `module_root` is where a relative path target lies.
AttemptOutcome attempt(const std::string& what, const std::string& target,
                       const std::filesystem::path& module_root);

}  // namespace wordmere::worker::testing
