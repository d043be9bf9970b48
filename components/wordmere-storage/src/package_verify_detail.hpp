#pragma once

// The structural half of the content verification started on its own, for the package writer:
// once content.sqlite is closed nothing changes it, so its structural checks run beside the
// digest and the manifest instead of after them.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "wordmere/storage/package_reader.hpp"

namespace wordmere::storage::detail {

class StructureCheck {
  public:
    // Starts the checks of the database file `file` (about `bytes` bytes) on connections of its
    // own, under `token`.
    StructureCheck(std::filesystem::path file, std::uint64_t bytes, CancelToken token);
    StructureCheck(const StructureCheck&) = delete;
    StructureCheck& operator=(const StructureCheck&) = delete;
    // Stops what still runs and waits for it.
    ~StructureCheck();

    // Stops the running checks: an earlier check has failed and their result is not needed.
    void stop();
    // Waits for the checks; nothing when they all passed.
    std::optional<AppError> wait();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// verify_package_content with the structural checks taken from `structure`, which was started
// on this package's content.sqlite: the same checks, and the same failure reported first.
Result<void> verify_package_content_with(PackageReader& reader, const CancelToken& token,
                                         StructureCheck& structure);

}  // namespace wordmere::storage::detail
