#pragma once

// The small checks the core update shares: reading a whole file under a size cap (recognising
// an oversized file after cap + 1 bytes), and judging an installer's bytes against its
// descriptor's artifact and the updater's signature.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "wordmere/model/error.hpp"
#include "wordmere/update/descriptor.hpp"

namespace wordmere::update {

// The whole file, at most `cap` bytes of it: an open or read failure by its I/O kind, more than
// `cap` bytes "core_file_oversize". Never reads more than cap + 1 bytes.
Result<std::string> read_file_capped(const std::filesystem::path& path, std::uint64_t cap);

// "core_artifact_mismatch" unless `artifact.matches(bytes)`.
Result<void> check_artifact_bytes(const CoreArtifact& artifact, std::span<const std::byte> bytes);

// Whatever the updater's signature check reported becomes "core_signature_invalid"; the cause is
// not kept.
model::AppError map_signature_error();

}  // namespace wordmere::update
