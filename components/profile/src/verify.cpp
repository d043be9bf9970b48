/*
 * Checks a backup folder against its receipt: allowed paths, sizes, hashes and database schema
 * versions. read_backup_receipt hands out a receipt only after the folder next to it has passed,
 * and restore runs verify_backup_contents again on its own copy. The first mismatch ends the
 * check.
 */
#include "wordmere/profile/verify.hpp"

#include <set>

#include "fs_detail.hpp"

namespace wordmere::profile {

namespace fs = std::filesystem;
using detail::invalid;
using detail::io;
using detail::io_errno;

Result<fs::path> checked_relative_path(const NativePathV1& native) {
    auto path = NativePathV1::to_path(native);
    if (!path) return std::unexpected(std::move(path.error()));
    // Joining an absolute path to a folder discards the folder, so such a path must be refused
    // before it is used.
    if (path->is_absolute() || path->has_root_path() || path->empty()) return invalid();
    for (const auto& part : *path) {
        // An empty part is a trailing or doubled separator: no normal name either.
        if (part.empty() || part == "." || part == "..") return invalid();
    }
    // Only the first part is compared with the known names: "packages/a/b" passes, while
    // "search.sqlite" is refused.
    const fs::path first = *path->begin();
    if (first != "library.sqlite" && first != "user.sqlite" && first != "packages" &&
        first != "staging") {
        return invalid();
    }
    return *path;
}

Result<ProfileBackupReceipt> read_backup_receipt(const fs::path& folder) {
    auto text = read_whole_file(folder / "backup.json");
    if (!text) return std::unexpected(std::move(text.error()));
    auto receipt = receipt_from_json(*text);
    if (!receipt) return receipt;
    if (auto r = verify_backup_contents(folder, *receipt); !r) {
        return std::unexpected(std::move(r.error()));
    }
    return receipt;
}

Result<void> verify_backup_contents(const fs::path& folder, const ProfileBackupReceipt& receipt) {
    std::set<fs::path> listed;
    std::error_code ec;
    for (const auto& file : receipt.files) {
        auto decoded = NativePathV1::to_path(file.relative_path);
        if (!decoded) return std::unexpected(std::move(decoded.error()));
        // insert reports false for a path already listed, so a receipt cannot give two records for
        // one file.
        if (!listed.insert(*decoded).second) return invalid();
        auto relative = checked_relative_path(file.relative_path);
        if (!relative) return std::unexpected(std::move(relative.error()));
        const fs::path full = folder / *relative;
        // lstat shows a link as a link, so a listed entry cannot stand in for a file elsewhere.
        const auto st = detail::lstat_entry(full);
        if (!st) return io_errno(st.error());
        if (S_ISLNK(st->st_mode) || S_ISDIR(st->st_mode)) return invalid();
        // A link higher up (inside the listed path) would lead out of the folder.
        const fs::path canonical_full = fs::canonical(full, ec);
        if (ec) return io(ec);
        // The folder may itself be reached through a link, so both sides are resolved before
        // comparing; otherwise files truly inside it could seem to lie outside.
        const fs::path canonical_folder = fs::canonical(folder, ec);
        if (ec) return io(ec);
        if (!path_within(canonical_full, canonical_folder)) return invalid();
        auto hash = hash_file(full);
        if (!hash) return std::unexpected(std::move(hash.error()));
        if (hash->bytes != file.bytes || hash->sha256 != file.sha256) {
            return model::fail(model::code::profile_backup_corrupt, "Хеш backup не совпадает");
        }
    }
    // A schema of 0 lets the database be absent from the list; any other number requires its file
    // to have been listed and hashed above.
    if (receipt.library_schema != 0 && !listed.contains("library.sqlite")) return invalid();
    if (receipt.user_schema != 0 && !listed.contains("user.sqlite")) return invalid();
    // Read from the database itself, even when the receipt says 0, so the receipt's number has to
    // agree with what the folder holds.
    auto library_schema = read_schema_version(folder / "library.sqlite");
    if (!library_schema) return std::unexpected(std::move(library_schema.error()));
    if (*library_schema != receipt.library_schema) return invalid();
    auto user_schema = read_schema_version(folder / "user.sqlite");
    if (!user_schema) return std::unexpected(std::move(user_schema.error()));
    if (*user_schema != receipt.user_schema) return invalid();
    return {};
}

}  // namespace wordmere::profile
