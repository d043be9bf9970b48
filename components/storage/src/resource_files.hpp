#pragma once

// The resource files of a package being written, created on a thread of their own: creating
// thousands of small files is mostly the file system's work, and the import need not wait for it.

#include <filesystem>
#include <memory>
#include <string>

namespace wordmere::storage::detail {

// Writes whole files into one folder, in the order given, each under a fresh ".part" name first
// and renamed once complete, so that no name a reader looks for ever shows half a file. Failures
// are errno values; the first one stops the writing and is returned from then on.
class ResourceFiles {
  public:
    explicit ResourceFiles(std::filesystem::path folder);
    ResourceFiles(const ResourceFiles&) = delete;
    ResourceFiles& operator=(const ResourceFiles&) = delete;
    // Stops the thread after the file in hand; what is left is not written, and no ".part" file
    // stays. From then on put writes each file before it returns.
    void stop();
    ~ResourceFiles();

    // Queues `bytes` to become the file `name` of the folder, waiting while much is queued
    // already: 0, or the failure of a file queued earlier.
    int put(std::string name, std::string bytes);
    // Waits until every queued file is written: 0 or the first failure.
    int drain();
    // The first failure so far, or 0.
    int error() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace wordmere::storage::detail
