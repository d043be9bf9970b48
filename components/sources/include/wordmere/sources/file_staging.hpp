#pragma once

// Local sources and the staging folder: what a picked path is (folder, plain file, ZIP), the copy
// of a plain file into the staging folder that nothing the user does later can change, and the
// two small folder helpers of the import and export code. Every call blocks; callers run them on
// the blocking pool.

#include <filesystem>

#include "wordmere/model/error.hpp"
#include "wordmere/sources/session.hpp"

namespace wordmere::sources {

// True for a ZIP archive: a file whose name ends in ".zip" (any ASCII case) or whose first four
// bytes are "PK" 03 04, "PK" 05 06 or "PK" 07 08. False for a folder or any other file. A
// symbolic link is refused ("invalid_source"); the path itself is examined, never its target.
model::Result<bool> check_source_kind(const std::filesystem::path& source);

// Stages a plain file as staging_folder / <its last component> and answers that path. The copy
// is a reflink where the file system shares blocks copy-on-write, else a byte copy in 64 KiB
// chunks that stops when the session closes; never a hard link, whose target a later edit of
// the user's file would change. An existing target fails; a partial copy stays with the folder.
model::Result<std::filesystem::path> stage_file_source(const std::filesystem::path& source,
                                                       const std::filesystem::path& staging_folder,
                                                       const SessionClosedFlag& closed);

// Creates exactly this folder: a missing parent or an existing entry of the name fails.
model::Result<void> create_folder(const std::filesystem::path& path);

// The absolute path with every link resolved, as the file system reports it.
model::Result<std::filesystem::path> canonical_path(const std::filesystem::path& path);

}  // namespace wordmere::sources
