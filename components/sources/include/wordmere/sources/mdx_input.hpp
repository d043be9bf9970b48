#pragma once

// An MDict set staged for the MDX importer: the MDX file, its MDD resource volumes and its
// stylesheets, collected from the MDX's folder (or from a staged ZIP that holds exactly one MDX),
// checked, and copied into "mdx-input" of the staging folder with a SHA-256 fingerprint of every
// copy, so that the importer reads exactly what was checked and a retried job can tell whether
// its sources changed. At most 256 files and 32 GiB in all.
//
// Order of the result: the MDX, then the MDD volumes by number (an MDD without one last), then
// the stylesheets; within a role by file name.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wordmere/library/import_backend.hpp"
#include "wordmere/model/error.hpp"
#include "wordmere/sources/session.hpp"
#include "wordmere/storage/atomic_file.hpp"

namespace wordmere::sources {

inline constexpr std::size_t kMaxMdxSetFiles = 256;

struct StagedMdxInput {
    // main: the copy of the MDX; attachments: the other copies, in order; no scratch folder and
    // no archive member.
    library::StoredSource source;
    // One per copy, in the order of main and attachments.
    std::vector<library::StoredFingerprint> fingerprints;
};

// The volume of an MDD file of the MDX whose lower-cased stem is `main_stem`: 0 for
// <stem>.mdd, n for <stem>.<digits>.mdd (leading zeros allowed), nothing for any other file.
std::optional<std::uint64_t> mdd_volume_of(const std::filesystem::path& path,
                                           std::string_view main_stem);
bool has_mdd_extension(const std::filesystem::path& path);

// Stages the set of `main_source`: an MDX file on disk, or, when `archive_members` is given, a
// staged archive with those members that holds exactly one MDX. `other_selected` are the other
// picked paths: their MDD and CSS files join the set, folders are passed over, anything else is
// refused. "mdx-input" must not exist yet in the staging folder.
model::Result<StagedMdxInput> stage_mdx_input(
    const std::filesystem::path& main_source,
    const std::vector<std::filesystem::path>& other_selected,
    const std::optional<std::vector<std::string>>& archive_members,
    const std::filesystem::path& staging_folder, const SessionClosedFlag& closed);

struct StagedMdxSelection {
    StagedMdxInput input;
    storage::TempDir staging_folder;  // handed on to the prepared source
};

// stage_mdx_input into `staging_folder`; on a failure the folder is released, and so removed
// with everything copied so far.
model::Result<StagedMdxSelection> stage_mdx_selection(
    const std::filesystem::path& main_source,
    const std::vector<std::filesystem::path>& other_selected,
    const std::optional<std::vector<std::string>>& archive_members, storage::TempDir staging_folder,
    const SessionClosedFlag& closed);

}  // namespace wordmere::sources
