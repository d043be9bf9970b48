#pragma once

// Temporary folders, whole-file reads and writes and digests for the worker tests: the storage
// tests' own folders and file helpers, which every later component's tests share.

#include <string>
#include <string_view>

#include "wordmere/base/sha256.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"

namespace wordmere::worker::test {

using TempDir = storage::testing::TempFolder;
using storage::testing::read_file;
using storage::testing::write_file;

inline std::string sha256_hex(std::string_view bytes) {
    return base::sha256_hex(bytes).value();
}

}  // namespace wordmere::worker::test
