#pragma once

// The names of this process's threads as Linux shows them.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace wordmere::base::testing {

inline int threads_named(std::string_view name) {
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        std::getline(comm, line);
        if (line == name) ++count;
    }
    return count;
}

// A stack no system can give, so that making a thread fails as it would without memory.
inline constexpr std::size_t kImpossibleStack = std::size_t{1} << 50;

}  // namespace wordmere::base::testing
