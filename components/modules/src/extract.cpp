#include "wordmere/modules/extract.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "wordmere/base/sha256.hpp"
#include "wordmere/base/utf8.hpp"
#include "wordmere/storage/atomic_file.hpp"
#include "zip_archive.hpp"

namespace wordmere::modules {

namespace code = model::code;
namespace fs = std::filesystem;
using model::AppError;

namespace {

AppError io(const std::error_code& ec) {
    return AppError::from_io_error(ec);
}

Result<void> write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(AppError::from_errno(errno));
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

// A new file that must not exist yet, with exactly `mode` (the umask does not narrow it).
Result<base::UniqueFd> create_exclusive(const fs::path& path, mode_t mode) {
    base::UniqueFd fd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (!fd) return std::unexpected(AppError::from_errno(errno));
    if (::fchmod(fd.get(), mode) != 0) return std::unexpected(AppError::from_errno(errno));
    return fd;
}

Result<void> finish_file(base::UniqueFd fd) {
    if (::fsync(fd.get()) != 0) return std::unexpected(AppError::from_errno(errno));
    if (int e = fd.close(); e != 0) return std::unexpected(AppError::from_errno(e));
    return {};
}

Result<void> write_small(const fs::path& path, const std::string& bytes) {
    auto fd = create_exclusive(path, 0644);
    if (!fd) return std::unexpected(std::move(fd.error()));
    if (auto r = write_all(fd->get(), bytes.data(), bytes.size()); !r) return r;
    return finish_file(std::move(*fd));
}

Result<void> unpack(const detail::OpenedArchive& archive, const VerifiedPackage& package,
                    const fs::path& tmp) {
    if (auto r = detail::check_package_entries(archive, package.manifest.files); !r) return r;
    std::vector<char> buffer(kPieceBytes);
    for (const auto& file : package.manifest.files) {
        const fs::path target = tmp / file.path;
        if (!target.has_parent_path()) {
            return model::fail(code::module_path_invalid, "Не найден каталог payload");
        }
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        if (ec) return std::unexpected(io(ec));
        auto out = create_exclusive(target, file.executable ? 0755 : 0644);
        if (!out) return std::unexpected(std::move(out.error()));
        auto index = archive.reader.locate(file.path);
        if (!index) return std::unexpected(detail::zip_error_to_app_error());
        auto stream = archive.reader.open_entry(*index);
        if (!stream) return std::unexpected(std::move(stream.error()));
        base::Sha256 sha;
        std::uint64_t total = 0;
        for (;;) {
            auto n = stream->read(buffer);
            if (!n) return std::unexpected(std::move(n.error()));
            if (*n == 0) break;
            if (*n > file.bytes - total) {
                return model::fail(code::module_oversize, "Размер файла изменился при извлечении");
            }
            total += *n;
            sha.update(buffer.data(), *n);
            if (auto w = write_all(out->get(), buffer.data(), *n); !w) return w;
        }
        auto digest = sha.finish_hex();
        if (!digest) return std::unexpected(io(digest.error()));
        if (total != file.bytes || *digest != file.sha256) {
            return model::fail(code::module_hash_mismatch, "Файл изменился при извлечении");
        }
        if (auto r = finish_file(std::move(*out)); !r) return r;
    }
    if (auto r = write_small(tmp / "module.json", package.module_json); !r) return r;
    if (auto r = write_small(tmp / "module.sig", package.module_sig); !r) return r;
    if (auto r = storage::sync_directory(tmp); !r) return std::unexpected(io(r.error()));
    return {};
}

// Metadata of an installed folder: a plain file of at most `limit` bytes.
Result<std::string> read_installed_metadata(const fs::path& path, std::size_t limit) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::unexpected(AppError::from_errno(errno));
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > limit) {
        return model::fail(code::module_file_type_invalid,
                           "Метаданные установленного модуля повреждены");
    }
    auto fd = detail::open_regular_file(path);
    if (!fd) return std::unexpected(std::move(fd.error()));
    std::string out(limit + 1, '\0');
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::read(fd->get(), out.data() + done, out.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(AppError::from_errno(errno));
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    if (done > limit) return model::fail(code::module_oversize, "Метаданные слишком велики");
    out.resize(done);
    return out;
}

Result<void> collect_installed_files(const fs::path& root, const fs::path& dir,
                                     std::set<std::string>& set) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return std::unexpected(io(ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& path = it->path();
        auto status = it->symlink_status(ec);
        if (ec) return std::unexpected(io(ec));
        if (fs::is_symlink(status)) {
            return model::fail(code::module_file_type_invalid,
                               "В установленном модуле найдена ссылка");
        }
        if (fs::is_directory(status)) {
            if (auto r = collect_installed_files(root, path, set); !r) return r;
            continue;
        }
        const fs::path relative = path.lexically_relative(root);
        if (relative.empty() || *relative.begin() == "..") {
            return model::fail(code::module_path_invalid, "Файл вне модуля");
        }
        const std::string text = relative.generic_string();
        if (!base::is_valid_utf8(text)) {
            return model::fail(code::module_path_invalid, "Имя файла не является UTF-8");
        }
        set.insert(text);
        if (set.size() > kMaxInstalledFiles) {
            return model::fail(code::module_oversize, "Слишком много файлов установленного модуля");
        }
    }
    if (ec) return std::unexpected(io(ec));
    return {};
}

}  // namespace

ExtractedFolderGuard::~ExtractedFolderGuard() {
    if (retained_) return;
    std::error_code ec;
    fs::remove_all(path_, ec);  // gone or moved away meanwhile: nothing to report
}

Result<ExtractedPackage> extract_module_package(VerifiedPackage package, const fs::path& parent) {
    // Taking the descriptor over closes the package file on every path out of here.
    base::UniqueFd archive_fd = std::move(package.archive);
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(io(ec));
    auto tmp = storage::create_temp_dir(".tmp", "", 6, parent);
    if (!tmp) return std::unexpected(io(tmp.error()));
    if (::lseek(archive_fd.get(), 0, SEEK_SET) != 0) {
        return std::unexpected(AppError::from_errno(errno));
    }
    auto archive = detail::open_package_archive(archive_fd.get());
    if (!archive) return std::unexpected(std::move(archive.error()));
    if (auto r = unpack(*archive, package, tmp->path()); !r) {
        return std::unexpected(std::move(r.error()));
    }
    tmp->keep();
    auto canonical = fs::canonical(tmp->path(), ec);
    if (ec) return std::unexpected(io(ec));
    ExtractedPackage out;
    out.manifest = std::move(package.manifest);
    out.module_ref = std::move(package.module_ref);
    out.folder = canonical;
    out.guard = std::make_shared<ExtractedFolderGuard>(std::move(canonical));
    return out;
}

Result<contracts::ModuleManifestV1> verify_installed_version(
    const fs::path& folder, const contracts::ModuleRef& ref, const TrustState& trust,
    const contracts::CoreCapabilities& capabilities) {
    if (auto r = trust.check_artifact(ref.archive_sha256); !r) {
        return std::unexpected(std::move(r.error()));
    }
    auto module_json = read_installed_metadata(folder / "module.json", kMaxModuleJsonBytes);
    if (!module_json) return std::unexpected(std::move(module_json.error()));
    auto module_sig = read_installed_metadata(folder / "module.sig", kMaxModuleSigBytes);
    if (!module_sig) return std::unexpected(std::move(module_sig.error()));
    if (auto s =
            verify_detached_signature(trust, contracts::kModuleDomain, *module_json, *module_sig);
        !s) {
        return std::unexpected(std::move(s.error()));
    }
    auto manifest = contracts::ModuleManifestV1::from_strict_json(*module_json);
    if (!manifest) return std::unexpected(std::move(manifest.error()));
    if (manifest->module_id != ref.id || manifest->version != ref.version ||
        manifest->target != ref.target) {
        return model::fail(code::module_ref_invalid,
                           "Установленная версия не соответствует ссылке");
    }
    if (auto fit = manifest->check_compatibility(capabilities); !fit) {
        return std::unexpected(contracts::requirement_error_to_app_error(std::move(fit.error())));
    }
    if (auto r = check_manifest_files(*manifest); !r) return std::unexpected(std::move(r.error()));
    std::set<std::string> found;
    if (auto r = collect_installed_files(folder, folder, found); !r) {
        return std::unexpected(std::move(r.error()));
    }
    std::set<std::string> wanted = {"module.json", "module.sig"};
    for (const auto& f : manifest->files)
        wanted.insert(f.path);
    if (found != wanted) {
        return model::fail(code::module_file_list_mismatch, "Состав установленной версии изменён");
    }
    for (const auto& f : manifest->files) {
        const fs::path path = folder / f.path;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return std::unexpected(AppError::from_errno(errno));
        if (static_cast<std::uint64_t>(st.st_size) != f.bytes) {
            return model::fail(code::module_size_mismatch, "Размер установленного файла изменён");
        }
        auto fd = detail::open_regular_file(path);
        if (!fd) return std::unexpected(std::move(fd.error()));
        auto digest = detail::sha256_fd_limited(fd->get(), f.bytes);
        if (!digest) return std::unexpected(std::move(digest.error()));
        if (digest->sha256 != f.sha256) {
            return model::fail(code::module_hash_mismatch, "Установленный файл повреждён");
        }
    }
    return std::move(*manifest);
}

}  // namespace wordmere::modules
