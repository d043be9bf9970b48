/*
 * Restores a backup by building a checked copy beside the profile and swapping it in with two
 * renames, keeping the old profile under a preserved name. Before the first rename a journal in
 * the parent folder records both names. If the swap is cut short, finish_pending_restore compares
 * the journal with the folders that exist and completes or undoes it. It takes no lock itself, so
 * callers must already hold the operation lock.
 */
#include "wordmere/profile/restore.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <limits>

#include "fs_detail.hpp"
#include "wordmere/base/hex.hpp"
#include "wordmere/base/random.hpp"
#include "wordmere/base/utf8.hpp"
#include "wordmere/model/error_codes.hpp"
#include "wordmere/profile/lock.hpp"
#include "wordmere/profile/records.hpp"
#include "wordmere/profile/verify.hpp"

namespace wordmere::profile {

namespace fs = std::filesystem;
using detail::invalid;
using detail::io;
using detail::io_errno;

namespace {

// Free space required beyond the files' own bytes: 16 * 1024 * 1024 = 16777216.
constexpr std::uint64_t kMargin = 16 * 1024 * 1024;
// Both prefixes are also checked when a journal is read, so changing one makes journals already on
// disk unacceptable.
constexpr std::string_view kStagedPrefix = ".wordmere-restore-";
constexpr std::string_view kPreservedPrefix = "wordmere-preserved-";

// A rename that never replaces what is already at the target.
Result<void> rename_new(const fs::path& from, const fs::path& to) {
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) !=
        0) {
        return io_errno(errno);
    }
    return {};
}

// Present, absent, or a failure to tell.
Result<bool> exists_followed(const fs::path& path) {
    // Links are followed, so a link whose target is gone counts as absent.
    const auto st = detail::stat_entry(path);
    if (st) return true;
    if (st.error() == ENOENT) return false;
    return io_errno(st.error());
}

bool same_components(const fs::path& a, const fs::path& b) {
    // Two paths can each lie within the other only when they are the same.
    return path_within(a, b) && path_within(b, a);
}

// A journal read from disk decides what gets renamed, so a folder is accepted only as a direct
// child of the profile's parent, named with the expected prefix followed by a UUID.
Result<void> check_journal_folder(const fs::path& folder, const fs::path& parent,
                                  std::string_view prefix) {
    const auto folder_parent = detail::parent_of(folder);
    if (!folder_parent || !same_components(*folder_parent, parent)) return invalid();
    const auto name = detail::final_name_of(folder);
    if (!name) return invalid();
    const std::string text = name->string();
    if (!base::is_valid_utf8(text) || !text.starts_with(prefix) ||
        !is_uuid_text(std::string_view(text).substr(prefix.size()))) {
        return invalid();
    }
    return {};
}

void notify(const RestoreOptions& options, RestoreStep step) {
    if (options.after_step) options.after_step(step);
}

// The order is journal, profile to preserved, staged to profile, journal removed. The parent is
// synced after each step, so a crash leaves a state that finish_pending_restore can recognise.
Result<void> swap_in(const fs::path& profile, const fs::path& parent, const fs::path& staged,
                     const fs::path& preserved, const fs::path& journal,
                     const RestoreOptions& options) {
    const RestoreJournal record{NativePathV1::from_path(staged),
                                NativePathV1::from_path(preserved)};
    // Written beside its name and renamed into place, so that a journal is always whole: a
    // half-written one would stop every later opening of the profile.
    fs::path pending = journal;
    pending += ".new";
    // Clears what a run cut off before the rename left behind; finding nothing is the normal case.
    if (::unlink(pending.c_str()) != 0 && errno != ENOENT) return io_errno(errno);
    auto written = write_new_file(pending, journal_to_json(record));
    if (written) written = rename_new(pending, journal);
    // No folder has been renamed yet, so dropping the staged copy leaves the profile as it was.
    if (!written) {
        ::unlink(pending.c_str());
        std::error_code ec;
        fs::remove_all(staged, ec);
        return written;
    }
    // The journal must be durable before the profile moves, otherwise a power loss could leave the
    // profile missing with no record of where it went. From here on, failures leave the journal
    // and the folders in place for finish_pending_restore.
    if (auto r = detail::sync_folder(parent); !r) return r;
    notify(options, RestoreStep::journal_written);
    if (auto r = rename_new(profile, preserved); !r) return r;
    if (auto r = detail::sync_folder(parent); !r) return r;
    notify(options, RestoreStep::profile_preserved);
    if (auto r = rename_new(staged, profile); !r) return r;
    if (auto r = detail::sync_folder(parent); !r) return r;
    notify(options, RestoreStep::staged_moved);
    // Removed only after the second rename is synced; until then the journal is still needed to
    // finish the swap.
    if (::unlink(journal.c_str()) != 0) return io_errno(errno);
    return detail::sync_folder(parent);
}

}  // namespace

// Accepts a UUID as 32 bare hex digits or in the hyphenated form, the latter also in braces or
// after a urn prefix. The wrappers are stripped first, leaving 36 characters for the final check.
bool is_uuid_text(std::string_view text) {
    // 9 characters of prefix and 36 of UUID make 45. Only all-lower or all-upper prefixes match.
    if (text.size() == 45 && (text.starts_with("urn:uuid:") || text.starts_with("URN:UUID:"))) {
        text.remove_prefix(9);
    } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
        text = text.substr(1, 36);
    }
    // Stripped wrappers leave 36 characters, so this branch sees only text given bare.
    if (text.size() == 32) {
        for (char c : text) {
            if (base::hex_digit_value(c) < 0) return false;
        }
        return true;
    }
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Groups of 8, 4, 4, 4 and 12 digits put the hyphens at 8, 13, 18 and 23.
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? text[i] != '-' : base::hex_digit_value(text[i]) < 0) return false;
    }
    return true;
}

Result<fs::path> restore_journal_path(const fs::path& profile) {
    const auto parent = detail::parent_of(profile);
    if (!parent) return invalid();
    auto key = profile_key(profile);
    if (!key) return std::unexpected(std::move(key.error()));
    // Derived from the profile's path alone, so the journal can be found while the profile folder
    // is missing between the two renames.
    return *parent / (*key + ".restore.json");
}

Result<void> finish_pending_restore(const fs::path& profile) {
    auto journal = restore_journal_path(profile);
    if (!journal) return std::unexpected(std::move(journal.error()));
    auto pending = exists_followed(*journal);
    if (!pending) return std::unexpected(std::move(pending.error()));
    // No journal means that no swap was under way.
    if (!*pending) return {};
    auto text = read_whole_file(*journal);
    if (!text) return std::unexpected(std::move(text.error()));
    auto record = journal_from_json(*text);
    if (!record) return std::unexpected(std::move(record.error()));
    auto staged = NativePathV1::to_path(record->staged);
    if (!staged) return std::unexpected(std::move(staged.error()));
    auto preserved = NativePathV1::to_path(record->preserved);
    if (!preserved) return std::unexpected(std::move(preserved.error()));
    const auto parent = detail::parent_of(profile);
    if (!parent) return invalid();
    // Both names are checked before anything is renamed.
    if (auto r = check_journal_folder(*staged, *parent, kStagedPrefix); !r) return r;
    if (auto r = check_journal_folder(*preserved, *parent, kPreservedPrefix); !r) return r;

    auto has_profile = exists_followed(profile);
    if (!has_profile) return std::unexpected(std::move(has_profile.error()));
    auto has_staged = exists_followed(*staged);
    if (!has_staged) return std::unexpected(std::move(has_staged.error()));
    auto has_preserved = exists_followed(*preserved);
    if (!has_preserved) return std::unexpected(std::move(has_preserved.error()));

    // Which of the three folders exist shows how far the swap got. For example, a stop between the
    // two renames gives p false, s and v true.
    const bool p = *has_profile, s = *has_staged, v = *has_preserved;
    // The staged copy is gone, so the old profile goes back to its name and the restore is undone.
    if (!p && !s && v) {
        if (auto r = rename_new(*preserved, profile); !r) return r;
    } else if (!p && s && v) {
        if (auto r = rename_new(*staged, profile); !r) return r;
    } else if (p && !s && v) {
        // The swap had completed.
    } else if (p && s && !v) {
        // The journal was written but nothing had moved, so both renames are done now, in the same
        // order as in swap_in.
        if (auto r = rename_new(profile, *preserved); !r) return r;
        if (auto r = detail::sync_folder(*parent); !r) return r;
        if (auto r = rename_new(*staged, profile); !r) return r;
    } else {
        // Other mixes, such as all three present or none, are not guessed at. The folders and the
        // journal stay, so later calls stop here too until the folders change.
        return model::fail(model::code::profile_restore_inconsistent,
                           "Нужно ручное восстановление профиля");
    }
    // Runs for a completed swap as well, since its last rename may not have been synced before the
    // stop.
    if (auto r = detail::sync_folder(*parent); !r) return r;
    if (::unlink(journal->c_str()) != 0) return io_errno(errno);
    return detail::sync_folder(*parent);
}

Result<void> restore_profile_backup(const fs::path& profile_arg, const fs::path& backup,
                                    const RestoreOptions& options) {
    auto profile = resolve_profile_path(profile_arg);
    if (!profile) return std::unexpected(std::move(profile.error()));
    auto operation = lock_profile_operation(*profile);
    if (!operation) return std::unexpected(std::move(operation.error()));
    // Comes before the host lock, which needs the profile folder to exist; an unfinished swap may
    // have left it missing.
    if (auto r = finish_pending_restore(*profile); !r) return r;
    auto lock = open_host_lock(*profile, std::move(*operation));
    if (!lock) return std::unexpected(std::move(lock.error()));
    // The swap moves the whole folder aside, so modules kept inside would disappear from the
    // profile along with it.
    if (detail::stat_entry(*profile / "modules")) {
        return model::fail(model::code::module_root_must_be_external,
                           "Перед откатом перенесите module registry вне профиля");
    }
    auto receipt = read_backup_receipt(backup);
    if (!receipt) return std::unexpected(std::move(receipt.error()));
    const auto parent = detail::parent_of(*profile);
    if (!parent) return invalid();

    std::uint64_t needed = kMargin;
    for (const auto& file : receipt->files) {
        // Comparing with the maximum minus the running sum keeps the addition from wrapping. With
        // needed at 16777216, a file of 1000 bytes brings it to 16778216.
        if (file.bytes > std::numeric_limits<std::uint64_t>::max() - needed) return invalid();
        needed += file.bytes;
    }
    // The old profile is kept, so the copy needs room for its full size on the parent's
    // filesystem.
    auto free = options.free_space(*parent);
    if (!free) return std::unexpected(std::move(free.error()));
    if (*free < needed) {
        return model::fail(model::code::backup_space_insufficient,
                           "Недостаточно места для отдельного восстановленного профиля");
    }

    // One id serves both names, so a staged folder and its preserved partner can be matched.
    auto id = base::new_uuid_v4();
    if (!id) return io(id.error());
    const fs::path staged = *parent / (std::string(kStagedPrefix) + *id);
    const fs::path preserved = *parent / (std::string(kPreservedPrefix) + *id);
    const auto journal = restore_journal_path(*profile);
    if (!journal) return std::unexpected(std::move(journal.error()));

    if (::mkdir(staged.c_str(), 0777) != 0) return io_errno(errno);
    // Until the journal names it, a failed copy is nobody's: it goes again.
    const auto build = [&]() -> Result<void> {
        for (const auto& file : receipt->files) {
            auto relative = NativePathV1::to_path(file.relative_path);
            if (!relative) return std::unexpected(std::move(relative.error()));
            if (auto r = copy_tree(backup / *relative, staged / *relative); !r) return r;
        }
        // The backup was verified when its receipt was read; checking the copy again catches
        // changes and copy errors since then. The flush follows, so that the renames expose only
        // data already on disk.
        if (auto r = verify_backup_contents(staged, *receipt); !r) return r;
        return flush_tree(staged);
    };
    if (auto r = build(); !r) {
        std::error_code ec;
        fs::remove_all(staged, ec);
        return r;
    }
    notify(options, RestoreStep::staged);
    // No cleanup of staged on failure here: swap_in removes it while no journal exists, and
    // afterwards the journal may still need it.
    if (auto r = swap_in(*profile, *parent, staged, preserved, *journal, options); !r) return r;
    notify(options, RestoreStep::done);
    return {};
}

}  // namespace wordmere::profile
