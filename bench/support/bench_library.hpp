#pragma once

// The library service of a benchmark's profile, opened as the shell opens it (both locks taken)
// but with no importers: the benchmarks put their dictionaries in place themselves.

#include <fcntl.h>
#include <sys/file.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "wordmere/base/unique_fd.hpp"
#include "wordmere/library/library_service.hpp"

namespace wordmere::bench {

// The profile folder `profile` must exist; `profile_lock` is the lock file beside it.
inline library::LibraryService open_bench_library(const std::filesystem::path& profile,
                                                  const std::filesystem::path& profile_lock) {
    const auto lock = [](const std::filesystem::path& path) {
        base::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            std::fprintf(stderr, "bench setup failed: lock %s\n", path.c_str());
            std::exit(1);
        }
        return fd;
    };
    library::OpenedProfile opened;
    opened.folder = profile;
    opened.profile_lock = lock(profile_lock);
    opened.host_lock = lock(profile / "host.lock");
    auto service = library::LibraryService::open(
        std::move(opened), false, std::make_shared<library::UnavailableImportBackend>());
    if (!service) {
        std::fprintf(stderr, "bench setup failed: open library: %s\n",
                     service.error().to_text().c_str());
        std::exit(1);
    }
    return std::move(*service);
}

}  // namespace wordmere::bench
