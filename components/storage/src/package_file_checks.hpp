#pragma once

// The file half of a package's verification: content.sqlite's size and digest against the
// manifest, and each resource file against its row. No database is involved, so that any thread
// may run them, beside the checks of the database itself.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common.hpp"
#include "wordmere/model/metadata.hpp"
#include "wordmere/storage/database.hpp"

namespace wordmere::storage::detail {

// One open of content.sqlite: its size and its digest, both of the same file. Read through an
// open of its own, never a reader's connection, so that it may run beside the other checks.
struct ContentRead {
    std::optional<AppError> open_failure;
    std::uint64_t size = 0;
    std::optional<AppError> digest_failure;
    std::string digest;  // empty when the file was not hashed
};

// Opens the file and hashes it, unless its size is not `bytes` (when given). Once `stop` is set
// the digest ends early; the caller then reports another failure.
ContentRead read_content(const std::filesystem::path& file, const CancelToken& token,
                         const StopFlag* stop, std::optional<std::uint64_t> bytes);
// The file's size, then its digest, judged against the manifest, in that order.
Result<void> judge_content(const ContentRead& read, const model::PackageManifest& manifest);

// The resource rows in the order both the verification and the check ahead of it read them.
inline constexpr const char* kResourceRows = "SELECT resource_id,bytes,sha256 FROM resources";

struct ResourceRow {
    std::string id;
    std::uint64_t bytes = 0;
    std::string sha;
};

DbResult<ResourceRow> read_resource_row(const Row& row);

// What names one resource row for a verdict found ahead: FNV-1a over its three columns.
std::uint64_t row_key(std::string_view id, std::uint64_t bytes, std::string_view sha);

// One resource row's file in the package at `root`: its size and digest as the row gives them.
Result<void> check_resource_file(const std::filesystem::path& root, std::string_view id,
                                 std::uint64_t bytes, std::string_view sha,
                                 const CancelToken& token, const StopFlag* stop);

}  // namespace wordmere::storage::detail
