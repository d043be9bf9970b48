#pragma once

// A worker's outbox files: each one opened once and checked on its descriptor (name, type, size,
// digest), because the worker still owns the folder and may rename or rewrite what is in it.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "wordmere/base/unique_fd.hpp"
#include "wordmere/contracts/wire/results.hpp"
#include "wordmere/model/cancel.hpp"
#include "wordmere/model/error.hpp"

namespace wordmere::worker {

using contracts::wire::OutboxRefV1;

inline constexpr std::size_t kOutboxHashChunk = 65536;
inline constexpr std::size_t kMaxOutboxName = 128;
// The byte budget of a canary run, over every artifact of the run together.
inline constexpr std::uint64_t kCanaryOutboxBudget = 16777216;

// A checked outbox file: the descriptor that was opened, checked and hashed, positioned at its
// start. Users read the bytes from `fd`; `path` is only the file's name for messages and logs,
// never to be opened again (the worker could have swapped the name).
struct OutboxFile {
    base::UniqueFd fd;
    std::filesystem::path path;
    std::uint64_t bytes = 0;
};

// What remains of a canary run's byte budget; every verified artifact uses up its size, so that
// a canary cannot stream without end in files that each keep within the limit.
struct CanaryBudget {
    std::uint64_t remaining = kCanaryOutboxBudget;
};

// An outbox name: 1 to 128 bytes of [A-Za-z0-9._-], neither "." nor "..".
bool is_valid_outbox_name(std::string_view name);

// Opens `ref.path` inside the folder `folder_fd` once (no link followed, no blocking on a FIFO),
// checks that the descriptor is a regular file of exactly `ref.bytes` bytes, hashes it in 64 KiB
// chunks with a cancellation test before each, and rewinds it. In order: "cancelled"; with a
// budget, "worker_canary_failed" "Артефакт canary превысил бюджет" for more than remains;
// "worker_outbox_invalid" "Некорректный путь outbox" for a bad name, a link, anything but a
// regular file of the declared size, or a file that grew; "worker_outbox_hash" "Неверный хеш
// outbox" for a file that shrank or whose digest differs. A verified artifact is charged to the
// budget.
model::Result<OutboxFile> open_outbox_artifact(int folder_fd, const std::filesystem::path& folder,
                                               const OutboxRefV1& ref,
                                               const model::CancelToken& cancel,
                                               CanaryBudget* budget = nullptr);
// The same, opening the folder itself first (O_DIRECTORY | O_NOFOLLOW) after the cheap
// refusals.
model::Result<OutboxFile> open_outbox_artifact(const std::filesystem::path& folder,
                                               const OutboxRefV1& ref,
                                               const model::CancelToken& cancel,
                                               CanaryBudget* budget = nullptr);

// A resource of the outbox as the Core keeps it: the same checks as open_outbox_artifact, but
// the bytes are copied, while they are hashed, into a file of the Core's own that no name
// reaches (in `private_folder_fd`, or in memory where that folder cannot hold one). The copy is
// handed on only when the digest of exactly the copied bytes matched, so what a sink receives
// is what was checked even if the worker rewrites its file meanwhile.
model::Result<OutboxFile> copy_outbox_resource(int folder_fd, const std::filesystem::path& folder,
                                               int private_folder_fd, const OutboxRefV1& ref,
                                               const model::CancelToken& cancel,
                                               CanaryBudget* budget = nullptr);

// The folder itself, opened for *at calls: O_DIRECTORY | O_NOFOLLOW.
model::Result<base::UniqueFd> open_folder(const std::filesystem::path& folder);

}  // namespace wordmere::worker
