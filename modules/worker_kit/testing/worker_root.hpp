#pragma once

// The scratch folder of a worker program's tests: a module folder with its module.json and the
// job's outbox, under a fresh name in the temporary folder, removed with the object.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace wordmere::worker_kit::testing {

class WorkerRoot {
  public:
    // `prefix` names the folder for whoever finds one left behind.
    WorkerRoot(std::string_view prefix, std::string_view module_id, std::string_view version);
    ~WorkerRoot();
    WorkerRoot(const WorkerRoot&) = delete;
    WorkerRoot& operator=(const WorkerRoot&) = delete;

    const std::filesystem::path& path() const { return root_; }
    std::filesystem::path module() const { return root_ / "module"; }
    std::filesystem::path outbox() const { return root_ / "job" / "outbox"; }

    // Writes `bytes` to the file `name` in the folder and answers its path.
    std::filesystem::path write(std::string_view name, std::string_view bytes) const;
    std::filesystem::path write(std::string_view name,
                                const std::vector<std::uint8_t>& bytes) const;

  private:
    std::filesystem::path root_;
};

}  // namespace wordmere::worker_kit::testing
