/*
 * Creates uniquely named temporary folders and replaces whole files so that a reader never sees a
 * half-written one. atomic_write_file makes a temporary folder beside the target, writes and syncs
 * a file in it, renames that file over the target and then syncs the target's folder. A TempDir
 * owns its folder until it is moved from or released, and release deletes the folder unless it is
 * marked to be kept.
 */
#include "wordmere/storage/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "file_util.hpp"
#include "wordmere/base/random.hpp"
#include "wordmere/base/unique_fd.hpp"

namespace wordmere::storage {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kMaxAttempts = 64;

// Call this straight after the failing system call, since a later call may overwrite errno.
std::error_code last_error() {
    return {errno, std::generic_category()};
}

// Draws random bytes 64 at a time until the name is long enough. Byte 61 gives '9', 62 wraps round
// to 'A', and 250 is skipped. A length of 0 gives an empty string without drawing any bytes.
std::expected<std::string, std::error_code> random_name_part(std::size_t length) {
    std::string out;
    out.reserve(length);
    std::byte buffer[64];
    while (out.size() < length) {
        if (auto filled = base::random_bytes(buffer); !filled) {
            return std::unexpected(filled.error());
        }
        for (const std::byte b : buffer) {
            const auto value = std::to_integer<unsigned>(b);
            // 248 = 4 * 62: rejecting the rest keeps every character equally likely.
            if (value >= 248) continue;
            out.push_back(kAlphabet[value % 62]);
            if (out.size() == length) break;
        }
    }
    return out;
}

}  // namespace

// The folder held so far is deleted before the other one is taken over. The source is left with
// keep_ set, so it can't delete the folder it gave away.
TempDir& TempDir::operator=(TempDir&& other) noexcept {
    if (this != &other) {
        release();
        path_ = std::move(other.path_);
        keep_ = std::exchange(other.keep_, true);
    }
    return *this;
}

// Removal is best effort and its errors are dropped. Setting keep_ afterwards makes a second call
// do nothing.
void TempDir::release() {
    if (!keep_ && !path_.empty()) {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    keep_ = true;
}

std::expected<TempDir, std::error_code> create_temp_dir(std::string_view prefix,
                                                        std::string_view suffix,
                                                        std::size_t random_length,
                                                        const fs::path& parent) {
    fs::path base = parent;
    // An absolute path keeps pointing at the same folder if the working directory changes later.
    if (base.is_relative()) {
        std::error_code ec;
        base = fs::current_path(ec) / base;
        if (ec) return std::unexpected(ec);
    }
    // With no random part every try would give the same name, so one is enough.
    const int attempts = random_length == 0 ? 1 : kMaxAttempts;
    for (int i = 0; i < attempts; ++i) {
        auto random = random_name_part(random_length);
        if (!random) return std::unexpected(random.error());
        std::string name(prefix);
        name += *random;
        name += suffix;
        fs::path candidate = base / name;
        // mkdir both tests the name and claims it, so two processes can't get the same folder.
        // Only a name already taken is worth another try; other errors end the loop.
        if (::mkdir(candidate.c_str(), 0700) == 0) return TempDir(std::move(candidate));
        if (errno != EEXIST) return std::unexpected(last_error());
    }
    return std::unexpected(std::error_code(EEXIST, std::generic_category()));
}

std::expected<TempDir, std::error_code> create_temp_dir_for(std::string_view prefix,
                                                            std::string_view suffix,
                                                            std::size_t random_length,
                                                            const fs::path& parent) {
    return create_temp_dir(prefix, suffix, random_length, parent);
}

AtomicFile AtomicFile::make(fs::path target) {
    // A bare name such as "a.txt" has an empty parent, which here means the current directory.
    fs::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    return AtomicFile(std::move(target), std::move(folder));
}

std::expected<void, std::error_code> sync_directory(const fs::path& folder) {
    if (const int err = detail::sync_folder(folder); err != 0)
        return std::unexpected(std::error_code(err, std::generic_category()));
    return {};
}

std::expected<void, std::error_code> atomic_write_file(const AtomicFile& file,
                                                       std::span<const std::byte> bytes) {
    // The temporary folder sits in the target's own folder because rename can't move a file across
    // file systems.
    auto dir = create_temp_dir(".atomicwrite", "", 6, file.folder());
    if (!dir) return std::unexpected(dir.error());
    const fs::path temp = dir->path() / "tmpfile.tmp";
    {
        base::UniqueFd out(
            ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
        if (!out) return std::unexpected(last_error());
        int err = detail::write_all(out.get(), bytes.data(), bytes.size());
        // The data must reach the disk before the rename; otherwise a power loss could leave the
        // new name on an empty or partial file.
        if (err == 0 && ::fsync(out.get()) != 0) err = errno;
        if (err == 0) err = out.close();
        if (err != 0) return std::unexpected(std::error_code(err, std::generic_category()));
    }
    // rename(2) replaces the target in one step; readers see the old or the new file.
    if (::rename(temp.c_str(), file.target().c_str()) != 0) return std::unexpected(last_error());
    // The rename itself must survive a power loss too.
    if (auto r = sync_directory(file.folder()); !r) return r;
    return {};
}

std::expected<void, std::error_code> atomic_write_file(const AtomicFile& file,
                                                       std::string_view text) {
    return atomic_write_file(file, std::as_bytes(std::span(text.data(), text.size())));
}

}  // namespace wordmere::storage
