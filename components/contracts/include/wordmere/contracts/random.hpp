#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "wordmere/model/error.hpp"

namespace wordmere::contracts {

// Fills `out` from the kernel's random source (getrandom), falling back to OpenSSL's generator.
model::Result<void> random_bytes(std::span<std::byte> out);

// A random version 4 UUID in lowercase hyphenated form, 36 characters (8-4-4-4-12).
model::Result<std::string> new_uuid_v4();

bool is_uuid_v4_text(std::string_view text);

}  // namespace wordmere::contracts
