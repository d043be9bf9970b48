#pragma once

// The verification with the structural checks the package writer started on its own: the same
// checks as verify_package_content, and the same failure reported first.

#include "wordmere/storage/package_reader.hpp"

namespace wordmere::storage::detail {

class StructureCheck;

// verify_package_content with the structural checks taken from `structure`, which was started
// on this package's content.sqlite.
Result<void> verify_package_content_with(PackageReader& reader, const CancelToken& token,
                                         StructureCheck& structure);

}  // namespace wordmere::storage::detail
