#pragma once

// Bringing one planned release into the download cache (`downloads/<archive_sha256>.wmmod`).
// A cached archive of the right size and digest is used as it is, without a request. Otherwise
// the release's https address is fetched with one GET (redirects only to the same origin, at most
// four), streamed into `<archive_sha256>.part` beside it while its size is held to the catalog's,
// and moved into place once its digest matches. Progress goes to the operation's row about once
// per percent (at least once per MiB); cancellation is seen within about 25 ms while the network
// is awaited. After a failure the part file stays with what was written; the next download of
// the same archive truncates it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "wordmere/contracts/catalog.hpp"
#include "wordmere/model/cancel.hpp"
#include "wordmere/model/error.hpp"

namespace wordmere::modules {

class ModuleManager;

inline constexpr std::uint64_t kMaxDownloadBytes = 268435456;
inline constexpr std::size_t kMaxDownloadUrls = 5;
inline constexpr std::uint64_t kMaxProgressStep = 1048576;

struct DownloadOptions {
    std::chrono::milliseconds connect_timeout{10000};
    // The longest wait for the next data; no limit on the whole transfer.
    std::chrono::milliseconds read_timeout{30000};
    std::chrono::milliseconds cancel_poll{25};
    // A PEM file of further trust anchors (a test server's certificate); empty in production,
    // where the system's store alone is used.
    std::filesystem::path extra_ca_file;
};

// The progress interval: a hundredth of the archive, clamped to 1 byte .. 1 MiB.
std::uint64_t download_progress_step(std::uint64_t archive_bytes);

// Gives the cached archive's path. `base` is what the plan's earlier archives completed; the row
// of `operation_id` receives base + the bytes written so far.
model::Result<std::filesystem::path> download_module_package(
    ModuleManager& manager, const contracts::CatalogEntry& entry, std::string_view operation_id,
    std::uint64_t base, const model::CancelToken& cancel, const DownloadOptions& options = {});

}  // namespace wordmere::modules
