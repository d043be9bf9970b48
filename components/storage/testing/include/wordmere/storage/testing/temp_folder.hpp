#pragma once

// Temporary folders and whole-file reads and writes for tests, so that no test leaves files behind
// or repeats the same stream code.

#include <filesystem>
#include <string>

namespace wordmere::storage::testing {

// A fresh folder under the system temporary folder, removed with its contents at the end.
class TempFolder {
  public:
    TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder();
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

}  // namespace wordmere::storage::testing
