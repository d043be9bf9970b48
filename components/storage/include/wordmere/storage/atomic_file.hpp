#pragma once

// Whole-file replacement of small files: a reader sees the old content or the new, never a mix,
// an empty file or a half-written one.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>

namespace wordmere::storage {

// A folder removed with everything in it when the handle is dropped, unless kept.
class TempDir {
  public:
    TempDir(TempDir&& other) noexcept
        : path_(std::move(other.path_)), keep_(std::exchange(other.keep_, true)) {}
    TempDir& operator=(TempDir&& other) noexcept;
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() { release(); }

    const std::filesystem::path& path() const { return path_; }
    // The folder stays when the handle is dropped.
    void keep() { keep_ = true; }
    // Removes the folder now (unless kept); a failure to remove it is ignored.
    void release();

  private:
    friend std::expected<TempDir, std::error_code> create_temp_dir(std::string_view,
                                                                   std::string_view, std::size_t,
                                                                   const std::filesystem::path&);
    explicit TempDir(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
    bool keep_ = false;
};

// Creates prefix + `random_length` characters of [A-Za-z0-9] + suffix inside `parent` (a relative
// parent is taken from the current folder), retrying with fresh names while the name is taken.
std::expected<TempDir, std::error_code> create_temp_dir(std::string_view prefix,
                                                        std::string_view suffix,
                                                        std::size_t random_length,
                                                        const std::filesystem::path& parent);
// The same; the working-folder move makes its staging folder with it.
std::expected<TempDir, std::error_code> create_temp_dir_for(std::string_view prefix,
                                                            std::string_view suffix,
                                                            std::size_t random_length,
                                                            const std::filesystem::path& parent);

// The target of one atomic replacement.
class AtomicFile {
  public:
    // The folder is the target's parent, or "." for a bare file name.
    static AtomicFile make(std::filesystem::path target);

    const std::filesystem::path& target() const { return target_; }
    const std::filesystem::path& folder() const { return folder_; }

  private:
    AtomicFile(std::filesystem::path target, std::filesystem::path folder)
        : target_(std::move(target)), folder_(std::move(folder)) {}
    std::filesystem::path target_;
    std::filesystem::path folder_;
};

// Writes the bytes to "tmpfile.tmp" in a fresh ".atomicwrite??????" folder beside the target,
// flushes it, renames it over the target and flushes the folder, then removes the temporary
// folder. The target is changed only on success; the error is the failing step's.
std::expected<void, std::error_code> atomic_write_file(const AtomicFile& file,
                                                       std::span<const std::byte> bytes);
std::expected<void, std::error_code> atomic_write_file(const AtomicFile& file,
                                                       std::string_view text);

// fsync of a folder, so that a rename or creation inside it survives a power loss.
std::expected<void, std::error_code> sync_directory(const std::filesystem::path& folder);

}  // namespace wordmere::storage
