/*
 * Keeps module packages on disk under one root folder: archives in downloads, unpacked work in
 * staging, installed versions in versions. An import copies the source into a private temporary
 * file, verifies that copy and renames it to a name made from its archive hash; stage verifies the
 * cached archive again before unpacking it. Every path handed out is built from a ModuleRef whose
 * parts are checked first, so a reference can't lead outside the root. open must run first,
 * because the path checks compare against the canonical root it stores.
 */
#include "wordmere/modules/store.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "wordmere/base/random.hpp"
#include "wordmere/storage/atomic_file.hpp"
#include "zip_archive.hpp"

namespace wordmere::modules {

namespace code = model::code;
namespace fs = std::filesystem;
using model::AppError;

namespace {

// Closed list of target names. A target becomes a folder name in version_path, so a new platform
// has to be added here before its versions get a path.
constexpr std::array<std::string_view, 4> kTargets = {
    "x86_64-pc-windows-msvc", "aarch64-apple-darwin", "any", contracts::kCoreTarget};

AppError io(const std::error_code& ec) {
    return AppError::from_io_error(ec);
}

// Component by component, never by text prefix.
bool is_within(const fs::path& root, const fs::path& path) {
    // With root /a/b the path /a/bc fails at "b" against "bc", although its text starts with the
    // root. A path that ends before the root does also fails, while the root itself counts as
    // inside.
    auto r = root.begin();
    auto p = path.begin();
    for (; r != root.end(); ++r, ++p) {
        if (p == path.end() || *r != *p) return false;
    }
    return true;
}

// An existing path that is a link, or whose resolved form leaves the root, is refused.
Result<void> check_inside(const fs::path& root, const fs::path& path, const char* message) {
    std::error_code ec;
    // symlink_status looks at the link itself, so a link whose target is gone is still recognised
    // as a link and not taken for a missing path.
    auto status = fs::symlink_status(path, ec);
    if (ec) {
        // A path that does not exist yet passes. version_path relies on this to build the path of
        // a version that is not installed.
        if (ec == std::errc::no_such_file_or_directory) return {};
        return std::unexpected(io(ec));
    }
    if (fs::is_symlink(status)) return model::fail(code::module_path_invalid, message);
    // The last component is no link by now, but a parent may be. Resolving the whole path exposes
    // that, and the comparison needs a root that is already canonical.
    auto canonical = fs::canonical(path, ec);
    if (ec) return std::unexpected(io(ec));
    if (!is_within(root, canonical)) return model::fail(code::module_path_invalid, message);
    return {};
}

// A plain name of one component for a staging folder.
bool is_plain_name(std::string_view name) {
    // The explicit length 2 keeps the NUL in the search set; a plain literal would end before it.
    // A name with an inner NUL would be cut short once passed to the system as a C string.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// ".tmp" and six random letters or digits, created exclusively; the file is removed when the
// handle is dropped unless it was moved away.
class TempFile {
  public:
    static Result<TempFile> create(const fs::path& folder) {
        static constexpr char kAlphabet[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        // Only a name that is already taken leads to another attempt; any other open error ends
        // the loop at once. When all attempts collide, the caller gets EEXIST.
        for (int attempt = 0; attempt < 65536; ++attempt) {
            std::array<std::byte, 6> random{};
            if (auto r = base::random_bytes(random); !r) return std::unexpected(io(r.error()));
            std::string name = ".tmp";
            // Each random byte picks one of the 62 characters: byte 200 gives 200 % 62 = 14, the
            // letter O.
            for (std::byte b : random)
                name += kAlphabet[static_cast<unsigned>(b) % 62];
            fs::path path = folder / name;
            // O_EXCL makes creation fail on an existing name, so the file is new and belongs to
            // this handle alone.
            base::UniqueFd fd(
                ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
            if (fd) return TempFile(std::move(path), std::move(fd));
            if (errno != EEXIST) return std::unexpected(AppError::from_errno(errno));
        }
        return std::unexpected(AppError::from_errno(EEXIST));
    }
    // The source gives up ownership here. Without the exchange its destructor would unlink the
    // file while the new handle still uses it.
    TempFile(TempFile&& other) noexcept
        : path_(std::move(other.path_)),
          fd_(std::move(other.fd_)),
          owned_(std::exchange(other.owned_, false)) {}
    TempFile& operator=(TempFile&&) = delete;
    ~TempFile() {
        if (owned_) ::unlink(path_.c_str());
    }
    const fs::path& path() const { return path_; }
    int fd() const { return fd_.get(); }
    // Call only after the file has been renamed away; from then on the destructor leaves the old
    // path alone.
    void moved() { owned_ = false; }

  private:
    TempFile(fs::path path, base::UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
    fs::path path_;
    base::UniqueFd fd_;
    bool owned_ = true;
};

// Copies from the current offset of one descriptor to the other until end of file. The limit
// applies to bytes actually read, so a source that grows after its size was checked is still
// stopped. On failure a partial copy remains, and the caller's TempFile removes it.
Result<void> copy_limited(int from, int to) {
    std::vector<char> buffer(kPieceBytes);
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(AppError::from_errno(errno));
        }
        if (n == 0) return {};
        total += static_cast<std::uint64_t>(n);
        // Checked before the piece is written, so the output does not exceed the limit. A file of
        // exactly the limit passes.
        if (total > kMaxPackageBytes) {
            return model::fail(code::module_oversize, "Архив модуля слишком велик");
        }
        // write may take only part of the piece, so the loop goes on from the first unwritten
        // byte.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(to, buffer.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(AppError::from_errno(errno));
            }
            done += w;
        }
    }
}

}  // namespace

bool is_store_target(std::string_view target) {
    return std::find(kTargets.begin(), kTargets.end(), target) != kTargets.end();
}

Result<ModuleStore> ModuleStore::open(const fs::path& root) {
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) return std::unexpected(io(ec));
    // The canonical form is what the store keeps as its root. Later checks compare resolved paths
    // with it, and a root reached through a link would otherwise fail them all.
    auto canonical = fs::canonical(root, ec);
    if (ec) return std::unexpected(io(ec));
    for (const char* name : {"downloads", "staging", "versions"}) {
        const fs::path folder = canonical / name;
        fs::create_directories(folder, ec);
        if (ec) return std::unexpected(io(ec));
        // create_directories is content with an existing link to a directory, so the folder is
        // checked after it was created or found.
        if (auto r = check_inside(canonical, folder, "Каталог модулей содержит внешнюю ссылку");
            !r) {
            return std::unexpected(std::move(r.error()));
        }
    }
    return ModuleStore(std::move(canonical));
}

Result<fs::path> ModuleStore::archive_path(const contracts::ModuleRef& ref) const {
    // 64 lowercase hex digits hold no separator or dot, so the file name built below stays one
    // component inside downloads.
    if (!is_sha256_text(ref.archive_sha256)) {
        return model::fail(code::module_ref_invalid, "Некорректный хеш ссылки модуля");
    }
    return root_ / "downloads" / (ref.archive_sha256 + ".wmmod");
}

Result<fs::path> ModuleStore::version_path(const contracts::ModuleRef& ref) const {
    if (!is_sha256_text(ref.archive_sha256)) {
        return model::fail(code::module_ref_invalid, "Некорректный хеш ссылки модуля");
    }
    if (!is_store_target(ref.target)) {
        return model::fail(code::module_ref_invalid, "Неизвестный target ссылки модуля");
    }
    // The id is a checked module id and the version text holds only [0-9A-Za-z.+-], so neither
    // can name another folder.
    fs::path path = root_ / "versions";
    // Builds versions/id/version/target/hash and checks after each step, so a link at any level is
    // found before the path goes deeper. Levels that don't exist yet pass.
    for (const std::string& part :
         {ref.id, ref.version.to_string(), ref.target, ref.archive_sha256}) {
        path /= part;
        if (auto r = check_inside(root_, path, "Версия модуля содержит внешнюю ссылку"); !r) {
            return std::unexpected(std::move(r.error()));
        }
    }
    return path;
}

Result<VerifiedPackage> ModuleStore::import_archive(
    const fs::path& source, const TrustState& trust,
    const contracts::CoreCapabilities& capabilities) const {
    auto in = detail::open_regular_file(source);
    if (!in) return std::unexpected(std::move(in.error()));
    struct stat st {};
    if (::fstat(in->get(), &st) != 0) return std::unexpected(AppError::from_errno(errno));
    // An early refusal that spares the copy; copy_limited enforces the same limit on the bytes it
    // really reads.
    if (static_cast<std::uint64_t>(st.st_size) > kMaxPackageBytes) {
        return model::fail(code::module_oversize, "Архив модуля слишком велик");
    }
    auto tmp = TempFile::create(root_ / "downloads");
    if (!tmp) return std::unexpected(std::move(tmp.error()));
    if (auto r = copy_limited(in->get(), tmp->fd()); !r)
        return std::unexpected(std::move(r.error()));
    // The data must reach the disk before the rename, or a crash could leave the final name
    // pointing at incomplete content.
    if (::fsync(tmp->fd()) != 0) return std::unexpected(AppError::from_errno(errno));
    // Verification reads the private copy, so a change to the source after copying has no effect
    // on what gets cached.
    auto verified = verify_module_package(tmp->path(), trust, capabilities);
    if (!verified) return std::unexpected(std::move(verified.error()));
    auto target = archive_path(verified->module_ref);
    if (!target) return std::unexpected(std::move(target.error()));
    std::error_code ec;
    // The archive is already cached. The cached file is verified in its own right and must yield
    // the same reference; the new copy is then dropped with its TempFile.
    if (fs::exists(fs::symlink_status(*target, ec))) {
        auto cached = verify_module_package(*target, trust, capabilities);
        if (!cached) return std::unexpected(std::move(cached.error()));
        if (cached->module_ref != verified->module_ref) {
            return model::fail(code::module_hash_mismatch, "Существующий кэш повреждён");
        }
        return cached;
    }
    // RENAME_NOREPLACE refuses to overwrite a file that appeared since the check above, which is
    // then reported as a cache conflict.
    if (::renameat2(AT_FDCWD, tmp->path().c_str(), AT_FDCWD, target->c_str(), RENAME_NOREPLACE) !=
        0) {
        return model::fail(code::module_cache_conflict, "Не удалось сохранить пакет в кэш");
    }
    // Must precede the directory sync: if that fails, the archive already has its final name, and
    // a repeated import takes the cached branch.
    tmp->moved();
    if (auto r = storage::sync_directory(root_ / "downloads"); !r) {
        return std::unexpected(io(r.error()));
    }
    return verified;
}

Result<ExtractedPackage> ModuleStore::stage(const contracts::ModuleRef& ref, std::string_view name,
                                            const TrustState& trust,
                                            const contracts::CoreCapabilities& capabilities) const {
    if (!is_plain_name(name)) {
        return model::fail(code::module_path_invalid, "Недопустимое имя каталога подготовки");
    }
    auto archive = archive_path(ref);
    if (!archive) return std::unexpected(std::move(archive.error()));
    // The cached file is verified on every call, with the trust state of that moment, so a
    // revocation received after the import can still count.
    auto verified = verify_module_package(*archive, trust, capabilities);
    if (!verified) return std::unexpected(std::move(verified.error()));
    // The file name only matches the hash in the reference. Comparing the whole reference also
    // ties the other fields to what the archive itself declares.
    if (verified->module_ref != ref) {
        return model::fail(code::module_hash_mismatch, "Кэш не соответствует выбранному ModuleRef");
    }
    return extract_module_package(std::move(*verified), root_ / "staging" / std::string(name));
}

Result<InstalledVersion> ModuleStore::open_installed(
    const contracts::ModuleRef& ref, const TrustState& trust,
    const contracts::CoreCapabilities& capabilities) const {
    auto folder = version_path(ref);
    if (!folder) return std::unexpected(std::move(folder.error()));
    auto manifest = verify_installed_version(*folder, ref, trust, capabilities);
    if (!manifest) return std::unexpected(std::move(manifest.error()));
    return InstalledVersion{std::move(*manifest), std::move(*folder)};
}

Result<void> ModuleStore::remove_version(const contracts::ModuleRef& ref) const {
    auto folder = version_path(ref);
    if (!folder) return std::unexpected(std::move(folder.error()));
    std::error_code ec;
    // The unpacked version goes first and the archive last. If this step fails, the archive is
    // still there, and the call can be repeated because a missing folder or file is no error.
    // Empty parent folders stay.
    fs::remove_all(*folder, ec);
    if (ec) return std::unexpected(io(ec));
    auto archive = archive_path(ref);
    if (!archive) return std::unexpected(std::move(archive.error()));
    fs::remove(*archive, ec);
    if (ec) return std::unexpected(io(ec));
    return {};
}

}  // namespace wordmere::modules
