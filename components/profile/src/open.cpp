/*
 * Opens a profile under its locks, finishing an interrupted restore first and upgrading a version
 * 1 catalog after backing it up. The operation lock moves into the ProfileLock and from there into
 * the result, so both locks stay held from the first check until the caller lets go. Any failure
 * on the way releases what was taken.
 */
#include "wordmere/profile/open.hpp"

#include "fs_detail.hpp"
#include "wordmere/model/error_codes.hpp"
#include "wordmere/profile/restore.hpp"
#include "wordmere/storage/catalog.hpp"

namespace wordmere::profile {

namespace fs = std::filesystem;

// Callable only on an expiring object, because the lock descriptors are moved out of it.
library::OpenedProfile OpenedProfile::into_library() && {
    library::OpenedProfile out;
    out.folder = profile;
    out.profile_lock = std::move(lock.operation);
    out.host_lock = std::move(lock.host);
    return out;
}

Result<OpenedProfile> open_and_upgrade_profile(const fs::path& profile_arg,
                                               std::string_view core_version,
                                               const FreeSpaceProbe& free_space) {
    auto profile = resolve_profile_path(profile_arg);
    if (!profile) return std::unexpected(std::move(profile.error()));
    auto operation = lock_profile_operation(*profile);
    if (!operation) return std::unexpected(std::move(operation.error()));
    // May rename the profile folder itself, so it runs before the folder is looked at.
    if (auto r = finish_pending_restore(*profile); !r) return std::unexpected(std::move(r.error()));
    std::error_code ec;
    fs::create_directories(*profile, ec);
    if (ec) return detail::io(ec);
    // The entry itself is examined, so a profile path that is a link is refused even when it leads
    // to a folder.
    const auto st = detail::lstat_entry(*profile);
    if (!st) return detail::io_errno(st.error());
    if (S_ISLNK(st->st_mode)) return detail::invalid();
    auto lock = open_host_lock(*profile, std::move(*operation));
    if (!lock) return std::unexpected(std::move(lock.error()));

    auto version = storage::LibraryCatalog::read_schema_version(*profile);
    if (!version) return std::unexpected(std::move(version.error()));
    // Version 3 stops here, before any backup or migration; version 1 is upgraded below, and 2
    // opens as it is.
    if (*version > 2) {
        return model::fail(model::code::unsupported_schema_version,
                           "Профиль требует более нового Core");
    }
    OpenedProfile opened{*profile, std::nullopt, std::move(*lock)};
    if (*version == 1) {
        // The backup must succeed before the migration starts, otherwise the old catalog would be
        // changed with no copy to return to.
        auto backup = create_profile_backup(*profile, core_version, free_space);
        if (!backup) return std::unexpected(std::move(backup.error()));
        if (auto r = storage::LibraryCatalog::migrate_schema(*profile); !r) {
            return std::unexpected(std::move(r.error()));
        }
        opened.backup = std::move(*backup);
    }
    return opened;
}

}  // namespace wordmere::profile
