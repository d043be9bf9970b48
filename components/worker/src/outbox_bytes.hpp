#pragma once

// A small outbox artifact read whole into memory with the checks of open_outbox_artifact, and
// the test of the digest taken of exactly those bytes, so what is handed on is what was checked.

#include <expected>
#include <string>
#include <system_error>

#include "wordmere/worker/outbox.hpp"

namespace wordmere::worker::detail {

// Artifacts up to this size are read into memory; larger ones stream from their descriptor.
inline constexpr std::uint64_t kArtifactInMemory = 4194304;

// The bytes of the artifact `ref` names in the outbox folder `folder_fd` (at most
// kArtifactInMemory), read once from the one checked descriptor: "worker_outbox_invalid" when the
// file is not the regular file of that size. Nothing read from them may be handed on before
// accept_outbox_digest has passed.
model::Result<std::string> read_outbox_bytes(int folder_fd, const OutboxRefV1& ref,
                                             const model::CancelToken& cancel,
                                             const CanaryBudget* budget);

// Whether `hex`, the digest of the bytes read, is the one recorded: "worker_outbox_hash" when it
// is not. Charges the budget as open_outbox_artifact does.
model::Result<void> accept_outbox_digest(const OutboxRefV1& ref,
                                         const std::expected<std::string, std::error_code>& hex,
                                         CanaryBudget* budget);

}  // namespace wordmere::worker::detail
