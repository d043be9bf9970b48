/*
 * Verifies a module package from one open descriptor and returns its manifest, signer and archive
 * together. Control goes from the two metadata members to the signature, then to the manifest's
 * own rules, and only then to the entries, which are compared one by one with the signed file
 * list. The digest of the whole archive comes last and becomes part of the module's reference. The
 * entry comparison can also be run alone against a list the caller already has.
 */
#include "wordmere/modules/package.hpp"

#include <unistd.h>

#include <cerrno>
#include <map>
#include <set>

#include "wordmere/base/utf8.hpp"
#include "zip_archive.hpp"

namespace wordmere::modules {

namespace code = model::code;
using detail::CentralEntry;
using detail::OpenedArchive;

namespace {

constexpr std::uint16_t kNtfsTimes = 0x000A;
constexpr std::uint16_t kExtendedTimes = 0x5455;

// Accepts only regular files with ordinary metadata, judged by the central directory entry;
// nothing is read from the entry's data.
bool plain_file(const CentralEntry& e) {
    if (e.name.ends_with('/') || e.name.ends_with('\\')) return false;
    const std::uint32_t mode = e.mode();
    // Both bits of the symbolic link type must be set. Mode 0120777 matches, while a regular
    // 0100644 leaves 0100000 after the mask and goes on.
    if ((mode & 0120000) == 0120000) return false;
    if (e.encrypted()) return false;
    // These bits are clear for a regular file (0100000) and for an entry with no Unix mode (0),
    // but at least one is set for a directory (0040000), a device, a FIFO or a socket (0140000).
    if ((mode & 0070000) != 0) return false;
    // Stored or DEFLATE only, as the format allows: a build of the ZIP library with more methods
    // must not widen it.
    if (e.method != 0 && e.method != 8) return false;
    // An allow list: one extra field other than the two kinds of time refuses the entry, whatever
    // that field holds.
    for (std::uint16_t id : e.extra_ids) {
        if (id != kNtfsTimes && id != kExtendedTimes) return false;
    }
    return true;
}

// Reads one metadata member into memory. The limit is applied to the declared size before reading
// and to the real bytes while reading, because the declared size is only a claim of the archive.
Result<std::string> read_package_member(const OpenedArchive& archive, const std::string& name,
                                        std::size_t limit) {
    auto index = archive.reader.locate(name);
    if (!index) return std::unexpected(detail::zip_error_to_app_error());
    auto stream = archive.reader.open_entry(*index);
    if (!stream) return std::unexpected(std::move(stream.error()));
    if (archive.entries[*index].uncompressed_size > limit) {
        return model::fail(code::module_oversize, "Метаданные модуля слишком велики");
    }
    std::string out;
    std::vector<char> buffer(kPieceBytes);
    for (;;) {
        auto n = stream->read(buffer);
        if (!n) return std::unexpected(std::move(n.error()));
        if (*n == 0) break;
        out.append(buffer.data(), *n);
        // Checked after each piece, so the text can pass the limit by at most one buffer before
        // the read stops.
        if (out.size() > limit) {
            return model::fail(code::module_oversize, "Метаданные модуля слишком велики");
        }
    }
    return out;
}

}  // namespace

namespace detail {

// Proves that the archive holds exactly the listed files plus the two metadata members. The count
// must match, names may not repeat and each other name must be listed, so a missing file cannot be
// hidden by an extra one. With 3 listed files the archive needs 5 entries.
Result<void> check_package_entries(const OpenedArchive& archive,
                                   const std::vector<contracts::ModuleFile>& files) {
    if (archive.entries.size() != files.size() + 2) {
        return model::fail(code::module_file_list_mismatch, "Состав ZIP не соответствует manifest");
    }
    std::map<std::string_view, const contracts::ModuleFile*> by_path;
    for (const auto& f : files)
        by_path.emplace(f.path, &f);
    std::set<std::string_view> seen;
    for (std::uint64_t i = 0; i < archive.entries.size(); ++i) {
        const CentralEntry& e = archive.entries[i];
        auto stream = archive.reader.open_entry(i);
        if (!stream) return std::unexpected(std::move(stream.error()));
        if (!base::is_valid_utf8(e.name)) {
            return model::fail(code::module_path_invalid, "Имя файла не является UTF-8");
        }
        if (!seen.insert(e.name).second) {
            return model::fail(code::module_path_collision, "Повторяющийся файл ZIP");
        }
        if (!plain_file(e)) {
            return model::fail(code::module_file_type_invalid,
                               "Модуль содержит ссылку или неподдерживаемые ZIP-метаданные");
        }
        // The metadata members skip only the comparison with the list. They have already passed
        // the name, duplicate and file type checks above.
        if (e.name == "module.json" || e.name == "module.sig") continue;
        auto listed = by_path.find(e.name);
        if (listed == by_path.end()) {
            return model::fail(code::module_file_list_mismatch, "Лишний файл ZIP");
        }
        const contracts::ModuleFile& file = *listed->second;
        if (e.executable() != file.executable) {
            return model::fail(code::module_executable_invalid,
                               "Executable-флаг не соответствует manifest");
        }
        if (e.uncompressed_size != file.bytes) {
            return model::fail(code::module_size_mismatch,
                               "Размер файла не соответствует manifest");
        }
        // The data is hashed as it is unpacked, and the count of real bytes is compared again
        // below, since the size checked above comes from the entry's header.
        auto digest = sha256_stream_limited(
            [&](std::span<char> into) { return stream->read(into); }, file.bytes);
        if (!digest) return std::unexpected(std::move(digest.error()));
        if (digest->bytes != file.bytes || digest->sha256 != file.sha256) {
            return model::fail(code::module_hash_mismatch,
                               "SHA-256 файла не соответствует manifest");
        }
    }
    return {};
}

}  // namespace detail

// Checks contents against the given list only. No signature or trust state is consulted here, so
// the list must come from a manifest the caller has already verified.
Result<void> check_package_archive(int fd, const std::vector<contracts::ModuleFile>& files) {
    auto archive = detail::open_package_archive(fd);
    if (!archive) return std::unexpected(std::move(archive.error()));
    return detail::check_package_entries(*archive, files);
}

// Uses the same limit and hash as the archive digest in verify_module_package, so the two results
// can be compared.
Result<StreamDigest> hash_package_file(const std::filesystem::path& path) {
    auto fd = detail::open_regular_file(path);
    if (!fd) return std::unexpected(std::move(fd.error()));
    return detail::sha256_fd_limited(fd->get(), kMaxPackageBytes);
}

// The path is opened once and every later step uses that descriptor, so replacing the file at the
// path midway does not change what is verified or returned.
Result<VerifiedPackage> verify_module_package(const std::filesystem::path& path,
                                              const TrustState& trust,
                                              const contracts::CoreCapabilities& capabilities) {
    auto fd = detail::open_regular_file(path);
    if (!fd) return std::unexpected(std::move(fd.error()));
    auto archive = detail::open_package_archive(fd->get());
    if (!archive) return std::unexpected(std::move(archive.error()));
    auto module_json = read_package_member(*archive, "module.json", kMaxModuleJsonBytes);
    if (!module_json) return std::unexpected(std::move(module_json.error()));
    auto module_sig = read_package_member(*archive, "module.sig", kMaxModuleSigBytes);
    if (!module_sig) return std::unexpected(std::move(module_sig.error()));
    // The signature covers the raw bytes of module.json, so it is checked before they are parsed;
    // a manifest that was not signed never reaches the parser.
    auto signer =
        verify_detached_signature(trust, contracts::kModuleDomain, *module_json, *module_sig);
    if (!signer) return std::unexpected(std::move(signer.error()));
    auto manifest = contracts::ModuleManifestV1::from_strict_json(*module_json);
    if (!manifest) return std::unexpected(std::move(manifest.error()));
    if (auto fit = manifest->check_compatibility(capabilities); !fit) {
        return std::unexpected(contracts::requirement_error_to_app_error(std::move(fit.error())));
    }
    // The list must be sound before the archive is compared with it: check_package_entries looks
    // files up by path and relies on the sizes and hashes given there.
    if (auto r = check_manifest_files(*manifest); !r) return std::unexpected(std::move(r.error()));
    if (auto r = detail::check_package_entries(*archive, manifest->files); !r) {
        return std::unexpected(std::move(r.error()));
    }
    auto digest = detail::sha256_fd_limited(fd->get(), kMaxPackageBytes);
    if (!digest) return std::unexpected(std::move(digest.error()));
    // This check needs the digest of the complete archive, which the signature over module.json
    // does not cover.
    if (auto r = trust.check_artifact(digest->sha256); !r) {
        return std::unexpected(std::move(r.error()));
    }
    // Hashing and unpacking move the shared file offset. The descriptor is handed to the caller,
    // who can then read the archive from its first byte.
    if (::lseek(fd->get(), 0, SEEK_SET) != 0) {
        return std::unexpected(model::AppError::from_errno(errno));
    }
    VerifiedPackage out;
    // Built before the next line moves the manifest away.
    out.module_ref = manifest->module_ref(digest->sha256);
    out.manifest = std::move(*manifest);
    out.module_json = std::move(*module_json);
    out.module_sig = std::move(*module_sig);
    out.signer = std::move(*signer);
    out.archive = std::move(*fd);
    return out;
}

}  // namespace wordmere::modules
