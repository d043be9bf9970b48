/*
 * Puts a staged dictionary package in its final folder, which is named by dictionary id and then
 * by version under "packages". The staged folder is verified first and then moved with one rename,
 * so readers see either no package or a complete one. A target that is already taken is never
 * overwritten. The staged path and the target must be on one file system, because a rename does
 * not cross that border.
 */
#include "wordmere/storage/package_publish.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "file_util.hpp"
#include "messages.hpp"
#include "wordmere/storage/package_verify.hpp"

namespace wordmere::storage {

namespace fs = std::filesystem;

Result<fs::path> packages_dir(const fs::path& root) {
    const fs::path packages = root / "packages";
    std::error_code ec;
    fs::create_directories(packages, ec);
    if (ec) return std::unexpected(AppError::from_io_error(ec));
    return packages;
}

Result<fs::path> package_version_dir(const fs::path& packages, std::string_view dictionary_id,
                                     std::string_view dictionary_version) {
    // Both names become path components, so they are validated before they are joined. Nothing is
    // created here.
    if (auto r = validate_identifier(dictionary_id); !r) return std::unexpected(r.error());
    if (auto r = validate_identifier(dictionary_version); !r) return std::unexpected(r.error());
    return packages / std::string(dictionary_id) / std::string(dictionary_version);
}

Result<void> rename_path(const fs::path& from, const fs::path& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        return std::unexpected(AppError::from_errno(errno));
    }
    return {};
}

Result<FinishedPackage> publish_package(const fs::path& packages, const FinishedPackage& staged) {
    const auto& package = staged.manifest.package;
    auto target = package_version_dir(packages, package.dictionary_id, package.dictionary_version);
    if (!target) return std::unexpected(std::move(target.error()));
    {
        struct stat st {};
        // lstat also finds a dangling link, which stat reports as missing. This early test spares
        // the verification below; the rename decides in the end.
        if (::stat(target->c_str(), &st) == 0 || ::lstat(target->c_str(), &st) == 0) {
            return model::fail(model::code::package_exists, detail::message::package_exists);
        }
    }
    {
        // The manifest in memory may differ from the one on disk, so the folder is read again and
        // must still carry the id and version that the target was built from.
        auto reader = PackageReader::open(staged.path);
        if (!reader) return std::unexpected(std::move(reader.error()));
        if (auto r = verify_package(*reader); !r) return std::unexpected(std::move(r.error()));
        const auto& on_disk = reader->manifest().package;
        if (on_disk.dictionary_id != package.dictionary_id ||
            on_disk.dictionary_version != package.dictionary_version) {
            return model::fail(model::code::dictionary_mismatch, "Манифест пакета изменился");
        }
    }
    const fs::path parent = target->parent_path();
    if (parent.empty()) return model::fail(model::code::invalid_path, "Некорректный путь пакета");
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(AppError::from_io_error(ec));
    // One rename that never replaces: rename(2) would silently replace an empty folder, and a
    // check before it cannot see a folder made in between.
    if (::renameat2(AT_FDCWD, staged.path.c_str(), AT_FDCWD, target->c_str(), RENAME_NOREPLACE) !=
        0) {
        // errno is saved before other calls can change it.
        const int e = errno;
        if (e == EEXIST || e == ENOTEMPTY) {
            return model::fail(model::code::package_exists, detail::message::package_exists);
        }
        return std::unexpected(AppError::from_errno(e));
    }
    // Make the move itself durable: both folders changed.
    (void)detail::sync_folder(parent);
    // The result of either sync is ignored: the package is already in place by then, so a failure
    // here does not undo or fail the publishing.
    if (const fs::path from = staged.path.parent_path(); !from.empty()) {
        (void)detail::sync_folder(from);
    }
    return FinishedPackage{*target, staged.manifest};
}

}  // namespace wordmere::storage
