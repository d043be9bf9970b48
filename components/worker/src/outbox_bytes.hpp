#pragma once

// A small outbox artifact read whole into memory: the checks of open_outbox_artifact, and the
// digest taken of exactly the bytes that are returned, so what is parsed is what was checked.

#include <string>

#include "wordmere/worker/outbox.hpp"

namespace wordmere::worker::detail {

// Artifacts up to this size are read into memory; larger ones stream from their descriptor.
inline constexpr std::uint64_t kArtifactInMemory = 4194304;

// The bytes of the artifact `ref` names in the outbox folder `folder_fd` (at most
// kArtifactInMemory), read once and hashed while read: "worker_outbox_hash" when their digest is
// not the recorded one, "worker_outbox_invalid" when the file is not the regular file of that
// size. The budget is charged as open_outbox_artifact does.
model::Result<std::string> read_outbox_artifact(int folder_fd, const OutboxRefV1& ref,
                                                const model::CancelToken& cancel,
                                                CanaryBudget* budget);

}  // namespace wordmere::worker::detail
