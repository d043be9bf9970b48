#pragma once

// ZIP archives as import sources. The importer never reads the user's archive: it is copied,
// entry by entry, into a new archive of our own in the staging folder, and on the way everything
// that could hurt the profile or the machine is refused. The cheap checks (entry count, names,
// links, encryption, declared sizes and expansion) run over the whole central directory before a
// single byte is decompressed; the copy then holds every entry to its declared size.
//
// Limits: 100,000 entries; 32 GiB declared in all; an entry may declare at most 2,000 times its
// compressed size (0 counts as 1); no entry may yield more than it declares. Three wrong
// passwords end the selection.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "wordmere/library/import_backend.hpp"
#include "wordmere/model/error.hpp"
#include "wordmere/sources/session.hpp"
#include "wordmere/sources/working_selection.hpp"
#include "wordmere/storage/atomic_file.hpp"

namespace wordmere::library {
class LibraryService;
}

namespace wordmere::sources {

inline constexpr std::uint64_t kMaxArchiveEntries = 100'000;
inline constexpr std::uint64_t kMaxSourceBytes = 34'359'738'368;  // 32 GiB
inline constexpr std::uint64_t kMaxExpansionRatio = 2'000;
inline constexpr std::uint32_t kPasswordAttempts = 3;

struct StagedArchive {
    // staging folder / "archive-<position>.zip": every file entry stored, unencrypted, dated
    // 1980-01-01 00:00:00, ZIP64 where it needs it.
    std::filesystem::path path;
    // In central-directory order, folder entries left out, every "\" made "/".
    std::vector<std::string> member_names;
};

// Stages one archive; see the limits above. A failure leaves nothing under the final name.
model::Result<StagedArchive> stage_zip_source(const std::filesystem::path& source,
                                              const std::filesystem::path& staging_folder,
                                              std::size_t position,
                                              const std::optional<std::string>& password,
                                              const SessionClosedFlag& closed);

// Stages a folder of the user's (a DSL dictionary's resources) as an archive of our own, so that
// the importer reads resources one way whatever the user kept them in: staging folder /
// "folder-<position>.zip", each regular file stored under its path relative to the folder. Links,
// special files and names that are no plain file name are passed over, never followed; every
// component is opened without following a link, so nothing outside the folder is read. The
// archive limits hold (entries, bytes in all), as does a depth of 32 folders. Nothing to take
// answers nothing.
model::Result<std::optional<StagedArchive>> stage_folder_source(
    const std::filesystem::path& folder, const std::filesystem::path& staging_folder,
    std::size_t position, const SessionClosedFlag& closed);

// A libzip failure (a ZIP_ER_* code): a wrong password is "archive_password_invalid", anything
// else "invalid_archive" "Не удалось прочитать ZIP".
model::AppError map_zip_error(int zip_error_code);
// A failed read of entry data (libzip's code and its system or zlib code): for an encrypted
// entry, data that fails its authentication, its checksum or the inflater means a wrong
// password; anything else is the reader's "invalid_archive".
model::AppError map_zip_read_error(bool encrypted, int zip_error_code, int system_error_code);

// What the panel is asked when an archive needs a password.
struct PasswordPrompt {
    std::string file_name;  // the archive's last path component, lossy UTF-8; "" without one
    std::uint32_t attempts_left = kPasswordAttempts;
    // {"status": "password", "file_name": …, "attempts_left": …}
    nlohmann::json to_json_value() const;
    friend bool operator==(const PasswordPrompt&, const PasswordPrompt&) = default;
};

struct ArchiveStagingContext {
    // A fresh staging folder of the profile, made on the first archive that needs one.
    std::function<model::Result<storage::TempDir>()> create_staging_dir;
    const SessionClosedFlag& closed;
};

struct ArchiveStagingStep {
    WorkingSelection selection;
    std::optional<PasswordPrompt> prompt;  // the selection waits for a password
};

// Stages every archive of the selection from its next position on, where the previous call of
// the same selection stopped. A prompt keeps the selection for the panel's answer; a failure
// drops it, and the staging folder with everything staged so far.
model::Result<ArchiveStagingStep> stage_selection_archives(WorkingSelection selection,
                                                           const ArchiveStagingContext& context);

// Asks the import back-end to look inside a staged archive, with a scratch folder "inspect" in a
// fresh staging folder that is removed afterwards, whatever the answer.
model::Result<std::optional<library::ArchiveListing>> inspect_source_archive(
    const std::filesystem::path& archive, const library::ImportBinding& binding,
    const std::optional<contracts::wire::EncodingChoice>& encoding,
    const model::CancelToken& cancel, library::LibraryService& library);

// What the inspection needs of a library: a staging folder, and the importer's look inside the
// archive given as a source record (the module host's view of the library offers both).
struct ArchiveInspector {
    std::function<model::Result<storage::TempDir>()> create_staging_dir;
    std::function<model::Result<std::optional<library::ArchiveListing>>(
        const library::StoredSource&, const library::ImportOptions&)>
        inspect;
};
model::Result<std::optional<library::ArchiveListing>> inspect_source_archive(
    const std::filesystem::path& archive,
    const std::optional<contracts::wire::EncodingChoice>& encoding,
    const ArchiveInspector& inspector);

}  // namespace wordmere::sources
