#pragma once

// The one copy of an MDX set's files: one pass through one 64 KiB buffer that writes the target
// and feeds the digest, held to the size the source declared before the copy began.

#include <zip.h>

#include <cstdint>
#include <filesystem>

#include "wordmere/library/import_backend.hpp"
#include "wordmere/sources/session.hpp"

namespace wordmere::sources::detail {

// More bytes than `expected` fail with "archive_limit" as soon as they are read; fewer with
// "source_changed" "Размер файла изменился при подготовке импорта".
model::Result<library::StoredFingerprint> copy_file_with_digest(int fd,
                                                                const std::filesystem::path& target,
                                                                std::uint64_t expected,
                                                                const SessionClosedFlag& closed);
model::Result<library::StoredFingerprint> copy_member_with_digest(
    zip_file_t* member, const std::filesystem::path& target, std::uint64_t expected,
    const SessionClosedFlag& closed);

}  // namespace wordmere::sources::detail
