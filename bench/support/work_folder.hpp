#pragma once

// The fixed scratch folder of a benchmark that builds a large profile or index once: under
// $TMPDIR (or /tmp), named for the benchmark so that two of them never share one.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace wordmere::bench {

inline std::filesystem::path work_folder(std::string_view name) {
    const char* tmp = std::getenv("TMPDIR");
    return std::filesystem::path(tmp != nullptr ? tmp : "/tmp") /
           (std::string("wordmere-bench-") + std::string(name));
}

}  // namespace wordmere::bench
