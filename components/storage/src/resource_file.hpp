#pragma once

// The file half of reaching a package resource: no database is involved, so any thread may call
// these for rows it has read itself.

#include <filesystem>
#include <string_view>

#include "file_util.hpp"
#include "wordmere/storage/database.hpp"

namespace wordmere::storage::detail {

// The file of `resource_id` inside the resources folder of the package at `root`, refusing an id
// that is no resource id and anything that could lead outside the package.
Result<std::filesystem::path> resource_file_in(const std::filesystem::path& root,
                                               std::string_view resource_id);

// Opens a file of a package (its manifest, its database, a file found by resource_file_in)
// without following a link; anything but a regular file is "unsafe_resource_path".
Result<OpenedFile> open_package_file(const std::filesystem::path& file);

}  // namespace wordmere::storage::detail
