/*
 * Builds a full copy of a profile in a temporary folder, describes it in a receipt, and publishes
 * it by renaming that folder to its backup id. create_profile_backup drives the work: it settles
 * the location, checks space, lets build_in copy the databases and folders, adds the id and
 * backup.json, flushes, then renames. The receipt is drawn from the copy and not from the live
 * profile, so build_in must finish copying before it lists, hashes or queries anything. Until the
 * rename succeeds the temporary folder's handle owns the result and removes it on failure.
 */
#include "wordmere/profile/backup.hpp"

#include <chrono>
#include <limits>

#include "fs_detail.hpp"
#include "wordmere/base/random.hpp"
#include "wordmere/base/utf8.hpp"
#include "wordmere/library/library_service.hpp"
#include "wordmere/profile/lock.hpp"
#include "wordmere/storage/atomic_file.hpp"
#include "wordmere/storage/database.hpp"

namespace wordmere::profile {

namespace fs = std::filesystem;
using detail::invalid;
using detail::io;
using detail::io_errno;

namespace {

// Added on top of the measured sizes: a profile that measures 100 MiB asks for 116 MiB free.
constexpr std::uint64_t kMargin = 16 * 1024 * 1024;
constexpr std::string_view kNoSpace = "Недостаточно места для полного восстановления профиля";

// Matches the start of the name, case included: ".source-a" is import material, "source-a" and
// ".source" are not.
bool is_import_material(std::string_view name) {
    return name.starts_with(".source-");
}

// "staging" without the import material (see the header).
Result<void> copy_staging(const fs::path& source, const fs::path& destination) {
    // Entries are left out at two depths only: ".source-*" directly in staging, and "input"
    // directly in one of its folders. So staging/.source-x and staging/j/input are skipped, while
    // staging/j/out/input is copied, because copy_tree takes over below that depth and filters
    // nothing.
    const auto st = detail::lstat_entry(source);
    if (!st) return io_errno(st.error());
    if (S_ISLNK(st->st_mode)) return invalid();
    if (!S_ISDIR(st->st_mode)) return copy_tree(source, destination);
    std::error_code ec;
    fs::create_directories(destination, ec);
    if (ec) return io(ec);
    auto names = detail::list_names(source);
    if (!names) return std::unexpected(std::move(names.error()));
    for (const auto& name : *names) {
        if (is_import_material(name)) continue;
        const fs::path entry = source / name;
        const auto inner = detail::lstat_entry(entry);
        if (!inner) return io_errno(inner.error());
        // Plain files are copied as they are; a link is handed to copy_tree as well, which refuses
        // it, so a link here fails the whole backup instead of being followed or dropped.
        if (!S_ISDIR(inner->st_mode) || S_ISLNK(inner->st_mode)) {
            if (auto r = copy_tree(entry, destination / name); !r) return r;
            continue;
        }
        fs::create_directories(destination / name, ec);
        if (ec) return io(ec);
        auto job_names = detail::list_names(entry);
        if (!job_names) return std::unexpected(std::move(job_names.error()));
        for (const auto& job_name : *job_names) {
            if (job_name == "input") continue;
            if (auto r = copy_tree(entry / job_name, destination / name / job_name); !r) return r;
        }
    }
    return {};
}

// Whole seconds as decimal text, the fraction cut off: 1.9 seconds after the epoch gives "1". A
// clock set a second or more before 1970 is an error, so the receipt never holds a negative time.
Result<std::string> unix_seconds_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    if (seconds < 0) return invalid();
    return std::to_string(seconds);
}

// Fills `work` and all of the receipt but backup_id; that and the backup's folder are set by the
// caller. A failure leaves a half-filled `work`, which the caller's handle removes.
Result<ProfileBackup> build_in(const fs::path& profile, const fs::path& work,
                               std::string_view core_version) {
    // A database missing from the profile is no error: copy_sqlite_database succeeds without
    // making a file, and the steps below then record schema 0 and, for the library, no modules.
    for (const char* name : {"library.sqlite", "user.sqlite"}) {
        if (auto r = copy_sqlite_database(profile / name, work / name); !r) {
            return std::unexpected(std::move(r.error()));
        }
    }
    for (const char* name : {"packages", "staging"}) {
        if (!detail::stat_entry(profile / name)) continue;
        auto r = std::string_view(name) == "staging" ? copy_staging(profile / name, work / name)
                                                     : copy_tree(profile / name, work / name);
        if (!r) return std::unexpected(std::move(r.error()));
    }
    ProfileBackup backup;
    ProfileBackupReceipt& receipt = backup.receipt;
    // The list is made while backup.json does not exist yet, so the receipt never lists itself. It
    // must also come after both copy loops, or files copied later would be missing from it.
    if (auto r = list_backup_files(work, work, receipt.files); !r) {
        return std::unexpected(std::move(r.error()));
    }
    auto packages = list_package_refs(work / "packages");
    if (!packages) return std::unexpected(std::move(packages.error()));
    receipt.packages = std::move(*packages);
    auto modules = pinned_module_refs(work / "library.sqlite");
    if (!modules) return std::unexpected(std::move(modules.error()));
    receipt.modules = std::move(*modules);
    auto created = unix_seconds_now();
    if (!created) return std::unexpected(std::move(created.error()));
    receipt.created_unix_seconds = std::move(*created);
    receipt.core_version = std::string(core_version);
    // Schema versions come from the copies, so they describe the databases the backup holds even
    // if the live ones change meanwhile.
    auto library_schema = read_schema_version(work / "library.sqlite");
    if (!library_schema) return std::unexpected(std::move(library_schema.error()));
    receipt.library_schema = *library_schema;
    auto user_schema = read_schema_version(work / "user.sqlite");
    if (!user_schema) return std::unexpected(std::move(user_schema.error()));
    receipt.user_schema = *user_schema;
    return backup;
}

}  // namespace

// The root lies beside the profile: for /data/p whose key is K it is /data/K.backups. A path
// without a parent has no such place and is refused.
Result<fs::path> backup_root_for(const fs::path& profile) {
    const auto parent = detail::parent_of(profile);
    if (!parent) return invalid();
    auto key = profile_key(profile);
    if (!key) return std::unexpected(std::move(key.error()));
    return *parent / (*key + ".backups");
}

// An upper estimate: staging is measured whole, including what copy_staging leaves out. The -wal
// files count because committed pages may still be waiting there and end up in the copied
// database. Missing entries add 0, and a sum that would pass 64 bits is an error instead of
// wrapping to a small number.
Result<std::uint64_t> backup_space_needed(const fs::path& profile) {
    std::uint64_t total = kMargin;
    for (const char* name : {"library.sqlite", "library.sqlite-wal", "user.sqlite",
                             "user.sqlite-wal", "packages", "staging"}) {
        auto size = measure_path_size(profile / name);
        if (!size) return size;
        if (*size > std::numeric_limits<std::uint64_t>::max() - total) return invalid();
        total += *size;
    }
    return total;
}

Result<ProfileBackup> create_profile_backup(const fs::path& profile, std::string_view core_version,
                                            const FreeSpaceProbe& free_space) {
    if (!detail::parent_of(profile)) return invalid();
    auto root = backup_root_for(profile);
    if (!root) return std::unexpected(std::move(root.error()));
    std::error_code ec;
    fs::create_directories(*root, ec);
    if (ec) return io(ec);
    // The root is resolved before the comparison because path_within compares only the text of the
    // components. A root that is a link into the profile would otherwise pass, and the backup
    // would be written into the folder being copied.
    const fs::path canonical_root = fs::canonical(*root, ec);
    if (ec) return io(ec);
    if (path_within(canonical_root, profile)) {
        return model::fail(model::code::invalid_backup_location,
                           "Backup должен находиться вне профиля");
    }
    // Checked before the work folder is made, so a refusal for lack of space leaves at most the
    // root folder behind. The space is asked of the resolved root, since that is the volume the
    // copy is written to.
    auto needed = backup_space_needed(profile);
    if (!needed) return std::unexpected(std::move(needed.error()));
    auto free = free_space(canonical_root);
    if (!free) return std::unexpected(std::move(free.error()));
    if (*free < *needed) return model::fail(model::code::backup_space_insufficient, kNoSpace);

    auto id = base::new_uuid_v4();
    if (!id) return io(id.error());
    // Made inside the root so that the later rename stays on one file system; rename cannot move a
    // folder across volumes.
    auto work = storage::create_temp_dir(".profile-backup-", "", 6, canonical_root);
    if (!work) return io(work.error());
    // From here on every failure removes the work folder (the handle does, when dropped).
    auto backup = build_in(profile, work->path(), core_version);
    if (!backup) return backup;
    backup->receipt.backup_id = *id;
    // Written after the contents are complete, because the receipt carries their sizes and
    // digests.
    if (auto r = write_new_file(work->path() / "backup.json", receipt_to_json(backup->receipt));
        !r) {
        return std::unexpected(std::move(r.error()));
    }
    // The contents must reach the disk before the final name does. Renamed first, a crash could
    // leave a folder that looks like a finished backup but holds incomplete files.
    if (auto r = flush_tree(work->path()); !r) return std::unexpected(std::move(r.error()));
    const fs::path folder = canonical_root / *id;
    if (std::rename(work->path().c_str(), folder.c_str()) != 0) return io_errno(errno);
    // The folder now lives under its final name, so the handle gives up its duty to remove it.
    // Called before the rename, this would leave the work folder behind when the rename fails.
    work->keep();
    // The rename is an entry in the root folder, so it survives a power loss only once that folder
    // is flushed too.
    if (auto r = detail::sync_folder(canonical_root); !r)
        return std::unexpected(std::move(r.error()));
    backup->folder = folder;
    return backup;
}

// Walks `folder` depth first and appends to `out`, with paths relative to `root`, which stays the
// same through the recursion: /r/w/packages/a/1/x under root /r/w is listed as packages/a/1/x.
// Empty folders leave no entry. After a failure `out` may hold part of the list.
Result<void> list_backup_files(const fs::path& root, const fs::path& folder,
                               std::vector<ProfileBackupFile>& out) {
    auto names = detail::list_names(folder);
    if (!names) return std::unexpected(std::move(names.error()));
    for (const auto& name : *names) {
        const fs::path entry = folder / name;
        const auto st = detail::lstat_entry(entry);
        if (!st) return io_errno(st.error());
        if (S_ISLNK(st->st_mode)) return invalid();
        if (S_ISDIR(st->st_mode)) {
            if (auto r = list_backup_files(root, entry, out); !r) return r;
            continue;
        }
        auto hash = hash_file(entry);
        if (!hash) return std::unexpected(std::move(hash.error()));
        // Guards the next step: for an entry outside the root, lexically_relative would give a
        // path with "..", which has no place in a receipt.
        if (!path_within(entry, root)) return invalid();
        const fs::path relative = entry.lexically_relative(root);
        out.push_back(ProfileBackupFile{NativePathV1::from_path(relative), hash->bytes,
                                        std::move(hash->sha256)});
    }
    return {};
}

// Reads exactly two levels, packages/<dictionary>/<version>, and does not look inside a version.
// Folders a/1 and a/2 give two refs, a dictionary folder without versions gives none, and a file
// or link at either level fails the listing. No packages folder means an empty list.
Result<std::vector<ProfilePackageRef>> list_package_refs(const fs::path& packages) {
    std::vector<ProfilePackageRef> refs;
    if (!detail::stat_entry(packages)) return refs;
    const auto is_plain_folder = [](const fs::path& p) -> Result<void> {
        const auto st = detail::lstat_entry(p);
        if (!st) return io_errno(st.error());
        if (S_ISLNK(st->st_mode) || !S_ISDIR(st->st_mode)) return invalid();
        return {};
    };
    auto dictionaries = detail::list_names(packages);
    if (!dictionaries) return std::unexpected(std::move(dictionaries.error()));
    for (const auto& dictionary : *dictionaries) {
        if (auto r = is_plain_folder(packages / dictionary); !r) return std::unexpected(r.error());
        auto versions = detail::list_names(packages / dictionary);
        if (!versions) return std::unexpected(std::move(versions.error()));
        for (const auto& version : *versions) {
            if (auto r = is_plain_folder(packages / dictionary / version); !r) {
                return std::unexpected(r.error());
            }
            // File names here may be any bytes, but the refs go into a JSON receipt, whose text
            // has to be UTF-8.
            if (!base::is_valid_utf8(dictionary) || !base::is_valid_utf8(version)) {
                return invalid();
            }
            refs.push_back(ProfilePackageRef{dictionary, version});
        }
    }
    return refs;
}

// Collects the module each stored job is bound to, for jobs whose import binding is of the
// "module" kind. Repeats collapse in the set: three jobs on the same module give one ref.
Result<std::vector<contracts::ModuleRef>> pinned_module_refs(const fs::path& library_database) {
    std::vector<contracts::ModuleRef> out;
    if (!detail::stat_entry(library_database)) return out;
    auto conn = storage::DatabaseConnection::open(library_database, SQLITE_OPEN_READONLY);
    if (!conn) return std::unexpected(storage::map_database_error(std::move(conn.error())));
    auto stmt = conn->prepare(
        "SELECT data FROM jobs WHERE "
        "json_extract(data,'$.import_binding.binding_kind')='module'");
    if (!stmt) return std::unexpected(storage::map_database_error(std::move(stmt.error())));
    // Build metadata kept apart, so two builds that differ only there both stay listed.
    library::ModuleRefSet set;
    std::optional<AppError> bad;
    auto rows = stmt->for_each_row([&](const storage::Row& row) -> storage::DbResult<void> {
        auto text = storage::sqlite_row_get_string(row, 0);
        if (!text) return storage::db_fail(std::move(text.error()));
        auto value = json::parse_value(*text);
        const json::Value* ref = nullptr;
        if (value && value->is_object()) {
            const auto binding = value->find("import_binding");
            if (binding != value->end() && binding->is_object()) {
                const auto member = binding->find("module_ref");
                if (member != binding->end()) ref = &*member;
            }
        }
        // A missing reference is turned into a read error, so absent and malformed ones meet in
        // the single check below.
        auto parsed = ref != nullptr ? contracts::ModuleRef::from_json_value(*ref)
                                     : json::Read<contracts::ModuleRef>(std::unexpected(
                                           json::ReadError{"no module reference", std::nullopt}));
        if (!value || !parsed) {
            // The bad row is noted and the scan goes on, so a database failure in a later row is
            // still seen and reported ahead of it. With no such failure, one bad row still fails
            // the whole list.
            if (!bad) bad = AppError::invalid_data();
            return {};
        }
        set.insert(std::move(*parsed));
        return {};
    });
    if (!rows) return std::unexpected(storage::map_database_error(std::move(rows.error())));
    if (bad) return std::unexpected(std::move(*bad));
    out.assign(set.begin(), set.end());
    return out;
}

}  // namespace wordmere::profile
