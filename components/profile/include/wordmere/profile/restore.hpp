#pragma once

// Putting a backup back in place of the profile, from the command line. The profile is never
// overwritten in place: a verified copy of the backup is built beside it, a journal names the two
// folders about to be swapped, two renames swap them, and the journal goes. The previous profile
// stays beside the restored one as "wordmere-preserved-<restore id>".
//
// A journal still there means the swap was interrupted; finish_pending_restore, run by every
// opening and every restore before anything else, completes the swap or brings the previous
// profile back, whichever the folders on disk allow. A folder that cannot be examined for any
// reason but its absence stops it: an unreadable disk is never taken for a missing folder.

#include <filesystem>
#include <functional>

#include "wordmere/profile/file_ops.hpp"

namespace wordmere::profile {

// Where a restore can be watched (tests stop a process there to leave each state on disk).
enum class RestoreStep { staged, journal_written, profile_preserved, staged_moved, done };

struct RestoreOptions {
    FreeSpaceProbe free_space = volume_free_space;
    std::function<void(RestoreStep)> after_step;
};

// <parent>/<key>.restore.json
Result<std::filesystem::path> restore_journal_path(const std::filesystem::path& profile);

// Both paths as given on the command line; the caller prints a failure and exits 1.
Result<void> restore_profile_backup(const std::filesystem::path& profile,
                                    const std::filesystem::path& backup,
                                    const RestoreOptions& options = {});

// The profile path as resolved; succeeds also when nothing is pending.
Result<void> finish_pending_restore(const std::filesystem::path& profile);

// The text forms a restore id may take in a folder name: 32 hexadecimal digits, hyphenated, in
// braces, or as a URN; letters of either case.
bool is_uuid_text(std::string_view text);

}  // namespace wordmere::profile
