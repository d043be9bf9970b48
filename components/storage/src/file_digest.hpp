#pragma once

// The digest of an open file as storage's checks take it: base's descriptor digest under a
// cancel token, with its failures as the codes a storage operation returns.

#include <string>

#include "common.hpp"
#include "wordmere/storage/database.hpp"

namespace wordmere::storage::detail {

// Lowercase hex SHA-256 of what the descriptor delivers from its position, read in 65,536-byte
// chunks with the token (and the flag, when given) asked before each. Stopped by the flag, it
// fails; such a result is never reported, since whoever set the flag reports its own failure.
Result<std::string> file_digest(int fd, const CancelToken* token, const StopFlag* stop = nullptr);

}  // namespace wordmere::storage::detail
