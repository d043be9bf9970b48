#pragma once

// Resource names as an importer hands them to the Core: the names a package accepts. Two names
// are one key when the package's fold (`storage::fold_resource_key`) makes them equal.

#include <string>
#include <string_view>

namespace wordmere::worker_kit {

// Whether a resource name can be a package key: UTF-8, relative, "/" between parts, no ":", "\"
// or control characters, no empty, "." or ".." parts.
bool is_safe_resource_key(std::string_view key);

// "\" read as "/", then leading "./" and "/" dropped: how dictionaries refer to their media.
std::string normal_resource_name(std::string_view name);

}  // namespace wordmere::worker_kit
