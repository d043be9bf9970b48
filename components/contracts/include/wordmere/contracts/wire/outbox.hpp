#pragma once

// A worker's outbox files: each one opened once and checked on its descriptor (name, type, size,
// digest), because the worker still owns the folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "wordmere/base/unique_fd.hpp"
#include "wordmere/contracts/wire/results.hpp"
#include "wordmere/model/cancel.hpp"
#include "wordmere/model/error.hpp"

namespace wordmere::contracts::wire {

inline constexpr std::size_t kOutboxHashChunk = 65536;
// The byte budget of a canary run, over every artifact of the run together.
inline constexpr std::uint64_t kCanaryOutboxBudget = 16777216;

// A checked outbox file: the descriptor that was opened, checked and hashed, positioned at its
// start. Users read the bytes from `fd`; `path` is only the file's name for messages and logs,
// never to be opened again (the worker still owns the folder and could swap the name).
struct OutboxFile {
    base::UniqueFd fd;
    std::filesystem::path path;
    std::uint64_t bytes = 0;
};

// What remains of a canary run's byte budget; every verified artifact uses up its size.
struct CanaryBudget {
    std::uint64_t remaining = kCanaryOutboxBudget;
};

// An outbox name: 1 to 128 bytes of [A-Za-z0-9._-], neither "." nor "..".
bool is_valid_outbox_name(std::string_view name);

// Opens `ref.path` inside `folder` once (no link followed, no blocking on a FIFO), checks that
// the descriptor is a regular file of exactly `ref.bytes` bytes, hashes it in 64 KiB chunks with
// a cancellation test before each, and rewinds it. With a budget, an artifact larger than what
// remains fails first and a verified one is charged to it.
model::Result<OutboxFile> verify_outbox_file(int folder_fd, const std::filesystem::path& folder,
                                             const OutboxRefV1& ref,
                                             const model::CancelToken& cancel,
                                             CanaryBudget* budget = nullptr);
// The same, opening the folder itself first (O_DIRECTORY | O_NOFOLLOW).
model::Result<OutboxFile> verify_outbox_file(const std::filesystem::path& folder,
                                             const OutboxRefV1& ref,
                                             const model::CancelToken& cancel,
                                             CanaryBudget* budget = nullptr);

model::Result<base::UniqueFd> open_folder(const std::filesystem::path& folder);

}  // namespace wordmere::contracts::wire
