/*
 * Guards a profile with two flock locks, one on a file beside the folder and one on host.lock
 * inside it. The outer lock is taken first and passed to open_host_lock, which joins both in one
 * ProfileLock. Because the outer file lies in the parent, it can be held while the folder is
 * missing or being renamed.
 */
#include "wordmere/profile/lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include "fs_detail.hpp"
#include "wordmere/base/sha256.hpp"
#include "wordmere/contracts/wire/native_path.hpp"
#include "wordmere/json/codec.hpp"

namespace wordmere::profile {

namespace fs = std::filesystem;
using model::AppError;

namespace {

constexpr std::string_view kInUse = "Профиль занят другой операцией";

}  // namespace

Result<std::string> profile_key(const fs::path& profile) {
    const auto name = detail::final_name_of(profile);
    if (!name) return model::fail(model::code::invalid_profile, "Некорректный профиль");
    const auto native = contracts::wire::NativePathV1::from_path(*name);
    const std::string text = json::to_text(native);
    // Only the final name is hashed, so equal names in different parents share a key; callers put
    // the parent in front.
    auto digest = base::sha256_hex(text);
    if (!digest) return detail::io(digest.error());
    return ".wordmere-profile-" + *digest;
}

Result<base::UniqueFd> lock_profile_operation(const fs::path& profile) {
    const auto parent = detail::parent_of(profile);
    if (!parent) return model::fail(model::code::invalid_profile, "У профиля нет родителя");
    auto key = profile_key(profile);
    if (!key) return std::unexpected(std::move(key.error()));
    const fs::path file = *parent / (*key + ".lock");
    base::UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (!fd) return detail::io_errno(errno);
    // LOCK_NB fails at once instead of waiting for the holder.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        return model::fail(model::code::profile_in_use, kInUse);
    }
    // The lock lasts as long as this descriptor; the lock file stays on disk afterwards.
    return fd;
}

Result<ProfileLock> open_host_lock(const fs::path& profile, base::UniqueFd operation) {
    const fs::path file = profile / "host.lock";
    // O_CREAT makes the file but not the folder, so the profile must already exist.
    base::UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!fd) return detail::io_errno(errno);
    // Held elsewhere is no kind of its own: the plain I/O failure.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        return std::unexpected(AppError::from_io_error(std::make_error_code(std::errc::io_error)));
    }
    return ProfileLock{std::move(operation), std::move(fd)};
}

}  // namespace wordmere::profile
