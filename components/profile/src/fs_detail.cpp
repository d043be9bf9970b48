/*
 * Lists folders, splits paths and syncs folders for the profile code, giving failures back as
 * results or empty optionals. The path helpers work on the text alone and never touch the disk.
 */
#include "fs_detail.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "wordmere/base/unique_fd.hpp"

namespace wordmere::profile::detail {

Result<std::vector<std::string>> list_names(const fs::path& folder) {
    base::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return io_errno(errno);
    DIR* dir = ::fdopendir(fd.get());
    if (dir == nullptr) return io_errno(errno);
    (void)fd.release();  // closedir closes it
    std::vector<std::string> names;
    for (;;) {
        // readdir gives null both at the end and on failure, so errno is cleared first to tell the
        // two apart.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            // Saved first, because closedir may overwrite errno.
            const int error = errno;
            ::closedir(dir);
            if (error != 0) return io_errno(error);
            return names;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
    }
}

std::optional<fs::path> parent_of(const fs::path& path) {
    // "/" gives none, "/a" gives "/", and a bare "a" gives an empty parent.
    if (path.empty() || !path.has_relative_path()) return std::nullopt;
    return path.parent_path();
}

std::optional<fs::path> final_name_of(const fs::path& path) {
    const fs::path name = path.filename();
    // "/a/b/" has an empty filename and gives none.
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return name;
}

Result<void> sync_folder(const fs::path& folder) {
    base::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return io_errno(errno);
    if (::fsync(fd.get()) != 0) return io_errno(errno);
    return {};
}

}  // namespace wordmere::profile::detail
