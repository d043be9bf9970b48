/*
 * Puts a downloaded Core build in place of the installed one, either as a single executable or as
 * a whole folder unpacked from a zip. Both ways build the new version in a temporary folder on the
 * same level as the target, then switch by rename and keep the old version under a ".previous"
 * name. preflight_install() tests the target, write access and free space beforehand, but
 * install_build() does not call it. The bytes are taken as given, so checking them against the
 * descriptor is the caller's task.
 */
#include "wordmere/update/install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>

#include "wordmere/base/unique_fd.hpp"
#include "wordmere/model/codes/update.hpp"
#include "wordmere/storage/atomic_file.hpp"

namespace wordmere::update {

namespace code = model::code;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTempPrefix = ".wordmere-update-";

model::AppError errno_error() {
    return model::AppError::from_errno(errno);
}

model::AppError install_failed() {
    return model::AppError::make(
        code::core_install_failed,
        "Не удалось установить обновление Основы. Перезапустите Wordmere и повторите попытку.");
}

// A single write may take only part of the data. If 60 of 100 bytes go through, the next round
// writes the remaining 40 from offset 60; an interrupted call is simply repeated.
Result<void> write_all(int fd, std::span<const std::byte> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_error());
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

// A new file at `path` holding the bytes, flushed, with `mode`.
Result<void> write_new_file(const fs::path& path, std::span<const std::byte> bytes, mode_t mode) {
    // O_EXCL makes an existing file an error instead of overwriting it, so a zip that lists the
    // same file twice fails to unpack. The file stays private to its owner until the content is
    // complete.
    base::UniqueFd fd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return std::unexpected(errno_error());
    if (auto r = write_all(fd.get(), bytes); !r) return r;
    // fchmod() sets the exact mode, which the umask would have trimmed at creation. The flush must
    // precede the later rename; otherwise a power loss could leave the final name pointing at
    // incomplete data.
    if (::fchmod(fd.get(), mode) != 0 || ::fsync(fd.get()) != 0) {
        return std::unexpected(errno_error());
    }
    return {};
}

Result<void> sync_folder(const fs::path& folder) {
    if (auto r = storage::sync_directory(folder); !r) {
        return std::unexpected(model::AppError::from_io_error(r.error()));
    }
    return {};
}

Result<void> remove_tree(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) return std::unexpected(model::AppError::from_io_error(ec));
    return {};
}

// Keeps the full name and adds the suffix next to it: "/opt/app/core" gives
// "/opt/app/core.previous".
fs::path previous_of(const fs::path& path) {
    return path.parent_path() / (path.filename().string() + ".previous");
}

Result<void> install_single_file(const fs::path& exe, std::span<const std::byte> installer) {
    struct stat st {};
    if (::lstat(exe.c_str(), &st) != 0) return std::unexpected(errno_error());
    // The staging folder sits beside the executable because rename() cannot cross file systems.
    auto temp = storage::create_temp_dir(kTempPrefix, "", 6, exe.parent_path());
    if (!temp) return std::unexpected(model::AppError::from_io_error(temp.error()));
    const fs::path staged = temp->path() / exe.filename();
    // The installed file's permission bits carry over, with read, write and execute added for the
    // owner: 0644 becomes 0744.
    if (auto r = write_new_file(staged, installer, (st.st_mode & 07777) | 0700); !r) return r;
    // The old build stays reachable as ".previous" before the new one takes its name.
    const fs::path previous = previous_of(exe);
    // link() fails if its target name exists, so an older backup has to go first. Its absence is
    // normal on a first update.
    if (::unlink(previous.c_str()) != 0 && errno != ENOENT) return std::unexpected(errno_error());
    if (::link(exe.c_str(), previous.c_str()) != 0) return std::unexpected(errno_error());
    // The hard link leaves the executable's own name untouched, and rename() replaces it in one
    // step. At each moment that name leads to either the complete old build or the complete new
    // one.
    if (::rename(staged.c_str(), exe.c_str()) != 0) return std::unexpected(errno_error());
    return sync_folder(exe.parent_path());
}

struct ZipClose {
    // Closes the archive without writing anything back, and releases the source the archive took
    // over.
    void operator()(zip_t* z) const { zip_discard(z); }
};

// A relative name of plain components; directories end in "/".
bool safe_entry_name(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos) {
        return false;
    }
    std::size_t start = 0;
    // Checks one component per round. "bin/core" gives "bin" and "core"; "a//b" fails on its empty
    // middle part and "a/../b" on "..". A final slash ends the loop without producing an empty
    // part.
    while (start < name.size()) {
        const auto end = std::min(name.find('/', start), name.size());
        const auto part = name.substr(start, end - start);
        if (part.empty() && end != name.size()) return false;
        if (part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

Result<void> unpack_zip(std::span<const std::byte> installer, const fs::path& into) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer, so the installer bytes must outlive the archive
    // object.
    zip_source_t* source = zip_source_buffer_create(installer.data(), installer.size(), 0, &error);
    if (source == nullptr) return std::unexpected(install_failed());
    std::unique_ptr<zip_t, ZipClose> zip(zip_open_from_source(source, ZIP_RDONLY, &error));
    if (!zip) {
        // The archive owns the source only after a successful open; on failure it is still ours to
        // free.
        zip_source_free(source);
        return std::unexpected(install_failed());
    }
    const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    if (count < 0 || static_cast<std::uint64_t>(count) > kMaxFolderEntries) {
        return std::unexpected(install_failed());
    }
    // The unpacked total is bound by a fixed ceiling and by a multiple of the archive size,
    // whichever is smaller. Were the ratio 10, a 5 MB archive could unpack to at most 50 MB.
    const std::uint64_t budget =
        std::min<std::uint64_t>(kMaxUnpackedBytes, installer.size() * kMaxUnpackRatio);
    std::uint64_t unpacked = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        if (zip_stat_index(zip.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0 ||
            (st.valid & ZIP_STAT_NAME) == 0 || (st.valid & ZIP_STAT_SIZE) == 0) {
            return std::unexpected(install_failed());
        }
        const std::string_view name(st.name);
        if (!safe_entry_name(name)) return std::unexpected(install_failed());
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(zip.get(), static_cast<zip_uint64_t>(i), 0, &opsys,
                                         &attributes);
        // Archives made on Unix keep the file mode in the upper 16 bits of the attributes. For
        // others the mode stays 0, which skips the file type test below and gives the file 0644.
        const mode_t unix_mode = opsys == ZIP_OPSYS_UNIX ? (attributes >> 16) : 0;
        const fs::path path = into / fs::path(std::string(name));
        std::error_code ec;
        if (name.ends_with('/')) {
            fs::create_directories(path, ec);
            if (ec) return std::unexpected(model::AppError::from_io_error(ec));
            continue;
        }
        // Only folders and regular files: a link could point out of the install folder.
        if (unix_mode != 0 && !S_ISREG(unix_mode)) return std::unexpected(install_failed());
        // unpacked never exceeds budget, so the subtraction cannot wrap, whereas adding a huge
        // declared size to unpacked could. The test comes before the buffer of that size is
        // allocated.
        if (st.size > budget - unpacked) return std::unexpected(install_failed());
        unpacked += st.size;
        // Archives need not list their folders, so parents are created for each file as well.
        fs::create_directories(path.parent_path(), ec);
        if (ec) return std::unexpected(model::AppError::from_io_error(ec));
        std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(
            zip_fopen_index(zip.get(), static_cast<zip_uint64_t>(i), 0), &zip_fclose);
        if (!file) return std::unexpected(install_failed());
        std::string content(static_cast<std::size_t>(st.size), '\0');
        // The entry must deliver as many bytes as it declared; a short read or a read error ends
        // the installation.
        if (zip_fread(file.get(), content.data(), st.size) != static_cast<zip_int64_t>(st.size)) {
            return std::unexpected(install_failed());
        }
        const mode_t mode = (unix_mode & 0111) != 0 ? 0755 : 0644;
        if (auto r = write_new_file(path, std::as_bytes(std::span(content)), mode); !r) return r;
    }
    return {};
}

// Replaces the executable's whole folder, not just the files in the archive. Whatever else was in
// the old folder moves away with it and is not copied to the new one.
Result<void> install_folder(const fs::path& exe, std::span<const std::byte> installer) {
    const fs::path folder = exe.parent_path();
    const fs::path parent = folder.parent_path();
    auto temp = storage::create_temp_dir(kTempPrefix, "", 6, parent);
    if (!temp) return std::unexpected(model::AppError::from_io_error(temp.error()));
    if (auto r = unpack_zip(installer, temp->path()); !r) return r;
    struct stat st {};
    const fs::path new_exe = temp->path() / exe.filename();
    // The executable must be in the new folder under its present name before the swap, or the
    // program could no longer be started from its path. lstat() also refuses a link in its place.
    if (::lstat(new_exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::unexpected(install_failed());
    }
    // Swaps the two folders in one step, so the install path is never missing or half filled. Up
    // to this call a failure leaves the installed folder as it was.
    if (::renameat2(AT_FDCWD, temp->path().c_str(), AT_FDCWD, folder.c_str(), RENAME_EXCHANGE) !=
        0) {
        return std::unexpected(errno_error());
    }
    // The new build is in place. The temporary name now holds the old one, which becomes
    // ".previous" where it can; failing that it stays under its temporary name.
    temp->keep();
    const fs::path previous = previous_of(folder);
    // The old backup is removed first, since a folder cannot be renamed onto one that still has
    // content. Failures here are ignored because the new build is already installed.
    if (remove_tree(previous)) (void)::rename(temp->path().c_str(), previous.c_str());
    return sync_folder(parent);
}

// The folder that receives the new build and must be writable.
fs::path receiving_folder(const InstallTarget& target) {
    // For "/opt/app/core" the folder layout needs "/opt", where the whole folder is swapped, and
    // the single file needs "/opt/app".
    return target.layout == InstallLayout::folder ? target.executable.parent_path().parent_path()
                                                  : target.executable.parent_path();
}

}  // namespace

Result<fs::path> running_executable() {
    std::error_code ec;
    auto path = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(model::AppError::from_io_error(ec));
    return path;
}

// Finds out whether an install could succeed before anything is replaced. Only the probe touches
// the disk; the other tests read file state and free space.
Result<void> preflight_install(const InstallTarget& target, std::uint64_t artifact_bytes,
                               const VolumeSpace& free_space) {
    if (target.layout == InstallLayout::none) {
        return model::fail(code::core_updater_unconfigured,
                           "Эта сборка не устанавливает обновления Основы");
    }
    struct stat st {};
    if (::lstat(target.executable.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::unexpected(install_failed());
    }
    if (target.layout == InstallLayout::folder) {
        const fs::path folder = target.executable.parent_path();
        // lstat() does not follow links, so an install folder that is itself a symbolic link is
        // refused. The later exchange would act on the link, not on the folder behind it.
        if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            return std::unexpected(install_failed());
        }
    }
    // A probe file proves the right to create, write and remove there.
    auto probe = storage::create_temp_dir(kTempPrefix, ".probe", 6, receiving_folder(target));
    if (!probe) return std::unexpected(install_failed());
    probe->release();
    auto space = free_space(receiving_folder(target));
    if (!space) return std::unexpected(std::move(space.error()));
    // Asks for free space of twice the artifact. Halving the space instead of doubling the size
    // avoids overflow: a 100 MB artifact needs 200 MB free.
    if (*space / 2 < artifact_bytes) {
        return model::fail(code::core_space_insufficient,
                           "Недостаточно места для обновления Основы");
    }
    return {};
}

Result<void> install_build(const InstallTarget& target, std::span<const std::byte> installer) {
    switch (target.layout) {
        case InstallLayout::single_file:
            return install_single_file(target.executable, installer);
        case InstallLayout::folder:
            return install_folder(target.executable, installer);
        // This layout leaves the switch for the error below, the same one preflight_install()
        // gives for it.
        case InstallLayout::none:
            break;
    }
    return model::fail(code::core_updater_unconfigured,
                       "Эта сборка не устанавливает обновления Основы");
}

}  // namespace wordmere::update
