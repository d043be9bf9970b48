/*
 * Picks the installed worker module that exports an MDX/MDD pair, runs it into an empty folder and
 * accepts its result only after reading both files back. run_module_export checks the folder,
 * starts the worker and hands what it reported to check_export_output. The checks there go from
 * cheap to costly: the number of entries, then each file's reference and header, then a full read
 * of both. The descriptors that check_member opened are the ones read_mdx and read_mdd go on with,
 * so the files are not looked up by name again. A cancellation is passed on as itself, not as an
 * invalid result.
 */
#include "wordmere/worker/export_check.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>

#include "wordmere/mdx/mdict.hpp"
#include "wordmere/worker/outbox.hpp"

namespace wordmere::worker {

namespace {

// For whatever the worker delivered wrong; output_invalid() is for a folder that was unfit before
// the worker ran.
AppError result_invalid() {
    return AppError::make(model::code::export_result_invalid,
                          "Экспортёр не подготовил пару MDX/MDD");
}

AppError output_invalid() {
    return AppError::make(model::code::export_output_invalid, "Нужна пустая папка задачи экспорта");
}

// What a listing of the folder yields, "." and ".." aside; an entry that cannot be read counts.
Result<std::size_t> count_entries(int folder_fd) {
    // closedir() closes the descriptor given to fdopendir(), so the listing gets a duplicate and
    // the caller keeps folder_fd. The two share one read position: a second count on the same
    // folder_fd would begin at the end, which is why each caller opens the folder anew and counts
    // once.
    const int dup = ::fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);
    if (dup < 0) return std::unexpected(AppError::from_errno(errno));
    DIR* dir = ::fdopendir(dup);
    if (dir == nullptr) {
        // Saved first, since close() may overwrite errno.
        const int err = errno;
        ::close(dup);
        return std::unexpected(AppError::from_errno(err));
    }
    std::size_t n = 0;
    for (;;) {
        // readdir() returns null both at the end and on an error, and only errno tells them apart,
        // so it is cleared before each call.
        errno = 0;
        const dirent* e = ::readdir(dir);
        if (e == nullptr) {
            if (errno != 0) ++n;  // an entry error counts, and ends the listing
            break;
        }
        const std::string_view name = e->d_name;
        if (name != "." && name != "..") ++n;
    }
    ::closedir(dir);
    return n;
}

// What one file of the pair must look like. Name, type and ordinal are compared as exact strings
// with the worker's reference, so an ordinal of "01" does not match "1".
struct Row {
    std::string_view path;
    std::string_view type;
    std::string_view ordinal;
    std::string_view root;  // the header's first characters, in UTF-16LE as ASCII
};
// The space at the end closes the tag name, so a longer name with the same beginning is refused.
// These are 12 characters, 24 bytes in the file.
constexpr Row kMdx{"dictionary.mdx", "mdx", "1", "<Dictionary "};
constexpr Row kMdd{"dictionary.mdd", "mdd", "2", "<Library_Data "};

// False for a read error and for a file that ends before `size` bytes alike. The loop is needed
// because read() may return fewer bytes than asked for.
bool read_exact(int fd, char* out, std::size_t size) {
    while (size > 0) {
        const auto n = ::read(fd, out, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The row's name, type and ordinal, the outbox check, then the header's length and root.
Result<OutboxFile> check_member(int folder_fd, const std::filesystem::path& folder,
                                const OutboxRefV1& ref, const Row& row, const CancelToken& cancel) {
    // Compared before anything is opened, so a reference to another file name goes no further.
    if (ref.path != row.path || ref.type != row.type || ref.ordinal != row.ordinal) {
        return std::unexpected(result_invalid());
    }
    auto file = open_outbox_artifact(folder_fd, folder, ref, cancel);
    if (!file) return std::unexpected(std::move(file.error()));
    std::array<unsigned char, 4> length{};
    if (!read_exact(file->fd.get(), reinterpret_cast<char*>(length.data()), length.size())) {
        return std::unexpected(result_invalid());
    }
    // Big-endian: the bytes 00 00 01 00 give 256. Widened to 64 bits before the shifts, so a first
    // byte of 0x80 or more does not reach a sign bit and `l + 8` below cannot wrap.
    const std::uint64_t l = (std::uint64_t{length[0]} << 24) | (std::uint64_t{length[1]} << 16) |
                            (std::uint64_t{length[2]} << 8) | std::uint64_t{length[3]};
    const std::uint64_t root_bytes = row.root.size() * 2;
    // An odd length cannot be UTF-16, and one below root_bytes could not hold the root. The file
    // must also go on after the header: with l = 256 it needs at least 265 bytes.
    if (l % 2 != 0 || l < root_bytes || ref.bytes <= l + 8)
        return std::unexpected(result_invalid());
    std::string root(root_bytes, '\0');
    if (!read_exact(file->fd.get(), root.data(), root.size())) {
        return std::unexpected(result_invalid());
    }
    for (std::size_t i = 0; i < row.root.size(); ++i) {
        // In UTF-16LE an ASCII character is its own byte followed by a zero: "<" is 3C 00.
        if (root[2 * i] != row.root[i] || root[2 * i + 1] != '\0') {
            return std::unexpected(result_invalid());
        }
    }
    // The header reads moved the position by 4 + root_bytes; the file is handed back at its start,
    // ready for a full read.
    if (::lseek(file->fd.get(), 0, SEEK_SET) != 0) return std::unexpected(result_invalid());
    return file;
}

// Keeps no byte: counts them, and refuses every write once the export is cancelled.
class CountingSink final : public mdx::RecordWriter {
  public:
    explicit CountingSink(const CancelToken& cancel) : cancel_(cancel) {}
    std::expected<std::size_t, std::error_code> write(std::span<const std::byte> data) override {
        if (cancel_.is_cancelled()) {
            return std::unexpected(std::make_error_code(std::errc::operation_canceled));
        }
        // Compared with the room that is left, since an unsigned sum would wrap around before it
        // could be tested.
        if (data.size() > std::numeric_limits<std::uint64_t>::max() - total_) {
            return std::unexpected(std::make_error_code(std::errc::value_too_large));
        }
        total_ += data.size();
        // The whole block is reported as taken, so the copy goes on to the end of the record.
        return data.size();
    }

  private:
    // A reference: the token has to outlive the sink.
    const CancelToken& cancel_;
    std::uint64_t total_ = 0;
};

// Ignores case for ASCII letters only, whatever the locale. "\Converter.CSS" matches;
// "converter.css" without the backslash already fails on its length, 13 against 14.
bool is_stylesheet_key(std::string_view key) {
    constexpr std::string_view kKey = "\\converter.css";
    if (key.size() != kKey.size()) return false;
    for (std::size_t i = 0; i < key.size(); ++i) {
        char c = key[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kKey[i]) return false;
    }
    return true;
}

mdx::MdictOpenOptions check_options() {
    mdx::MdictOpenOptions options;  // the reader's standard limits
    // Asked for explicitly, so that the full reads below test the stored checksums too.
    options.verify_checksums = true;
    return options;
}

// Walks the entries to the end only to see that each one can be read; the entries themselves are
// dropped. The count serves to refuse a dictionary without any.
Result<void> read_mdx(const OutboxFile& file, const CancelToken& cancel) {
    auto mdx_file = mdx::open_mdict(model::descriptor_path(file.fd.get()).string(),
                                    mdx::MdictKind::Mdx, check_options());
    if (!mdx_file) return std::unexpected(result_invalid());
    mdx::MdxEntryIter entries(**mdx_file);
    std::uint64_t count = 0;
    for (;;) {
        if (auto ok = cancel.check(); !ok) return ok;
        auto item = mdx::entry_iter_next(entries);
        if (!item) return std::unexpected(result_invalid());
        // An empty item is the regular end of the list; a failed one was refused above.
        if (!*item) break;
        ++count;
    }
    if (count == 0) return std::unexpected(result_invalid());
    return {};
}

// Goes further than read_mdx: the record behind each key is opened and copied in full into the
// counting sink, so a key whose data cannot be read fails the export here.
Result<void> read_mdd(const OutboxFile& file, const CancelToken& cancel) {
    // Opened as shared, because open_record_for_key takes the shared handle itself and not just a
    // reference to the file.
    auto mdd_file = mdx::open_mdict_shared(model::descriptor_path(file.fd.get()).string(),
                                           mdx::MdictKind::Mdd, check_options());
    if (!mdd_file) return std::unexpected(result_invalid());
    mdx::PhysicalKeyIter keys(**mdd_file);
    CountingSink sink(cancel);
    bool stylesheet = false;
    for (;;) {
        if (auto ok = cancel.check(); !ok) return ok;
        auto key = mdx::physical_key_iter_next(keys);
        if (!key) return std::unexpected(result_invalid());
        if (!*key) break;
        // Only noted; the walk goes on, since the remaining records have to be read as well.
        if (is_stylesheet_key((*key)->key)) stylesheet = true;
        auto record = mdx::open_record_for_key(*mdd_file, (*key)->ordinal);
        // Two cases, both refused: the lookup failed, or it found no record for a key that is
        // listed.
        if (!record || !*record) return std::unexpected(result_invalid());
        auto copied = (*record)->copy_to(sink);
        // A stream stopped by the cancellation is the cancellation, not a broken file.
        if (auto ok = cancel.check(); !ok) return ok;
        if (!copied) return std::unexpected(result_invalid());
    }
    if (!stylesheet) return std::unexpected(result_invalid());
    return {};
}

}  // namespace

// The lease is not passed on. It stays in this ExportModule, so the launch alone does not hold the
// installed version.
WorkerLaunch ExportModule::launch(WorkerLimits limits) const {
    return WorkerLaunch{binding.module_ref, folder, manifest, entrypoint, limits};
}

// With a pin, takes exactly that version even where another version of the id is active; without
// one, only the active version. With versions 1 and 2 installed and 2 active, a pin on 1 gives 1
// and no pin gives 2. In both cases the id must be in the active set, and the first match in the
// order of `versions` wins.
Result<ExportModule> resolve_export_module(InstalledModules& modules,
                                           const std::optional<ExportBinding>& pin) {
    auto set = modules.read_active_set();
    if (!set) return std::unexpected(std::move(set.error()));
    // A pin with other contract numbers gets no error of its own: it matches no version, and the
    // search ends in capability_unavailable.
    const bool pin_ok = !pin || (pin->worker_protocol == 1 && pin->export_contract == 1);
    for (const auto& version : set->versions) {
        const auto& m = version.manifest;
        if (m.kind != contracts::ModuleKind::worker) continue;
        if (std::ranges::find(m.provides, kExportCapability) == m.provides.end()) continue;
        // A manifest that names no export contract is an empty optional, which is unequal to 1 and
        // so is skipped too.
        if (m.requires_.export_contract != std::optional<std::uint32_t>(1)) continue;
        const auto active = set->active.find(version.module_ref.id);
        if (active == set->active.end()) continue;
        if (pin) {
            if (!pin_ok || !(version.module_ref == pin->module_ref)) continue;
        } else if (!(active->second == version.module_ref)) {
            continue;
        }
        // A failure here ends the search; no later version is tried in its place.
        auto installed = modules.find_installed_version(version.module_ref);
        if (!installed) return std::unexpected(std::move(installed.error()));
        ExportModule out;
        out.binding = ExportBinding{version.module_ref, 1, 1};
        out.folder = installed->value.folder;
        out.manifest = installed->value.manifest;
        out.entrypoint = installed->value.manifest.entrypoint;
        out.lease = std::move(installed->lease);
        return out;
    }
    return model::fail(model::code::capability_unavailable,
                       "Нужен совместимый модуль экспорта MDX/MDD");
}

Result<ExportResultV1> run_module_export(const WorkerLaunch& launch, const ExportStartBody& body,
                                         const CancelToken& cancel,
                                         std::optional<RunTimeLimit> time_limit) {
    auto output = contracts::wire::NativePathV1::to_path(body.output);
    if (!output) return std::unexpected(std::move(output.error()));
    if (!output->is_absolute()) return std::unexpected(output_invalid());
    struct stat st {};
    // lstat() does not follow a link in the last component, so a symbolic link to a folder is
    // refused as not being a directory.
    if (::lstat(output->c_str(), &st) != 0) return std::unexpected(AppError::from_errno(errno));
    if (!S_ISDIR(st.st_mode)) return std::unexpected(output_invalid());
    auto folder = open_folder(*output);
    if (!folder) return std::unexpected(std::move(folder.error()));
    auto entries = count_entries(folder->get());
    if (!entries) return std::unexpected(std::move(entries.error()));
    // Needed for the check afterwards: it demands exactly two entries, and a file that lay here
    // before would be counted with the worker's.
    if (*entries != 0) return std::unexpected(output_invalid());
    if (auto ok = cancel.check(); !ok) return std::unexpected(ok.error());
    auto result = run_export_worker(launch, body, *output, cancel, std::move(time_limit));
    if (!result) return std::unexpected(std::move(result.error()));
    if (auto ok = check_export_output(*output, *result, cancel); !ok) {
        return std::unexpected(ok.error());
    }
    return result;
}

Result<void> check_export_output(const std::filesystem::path& output, const ExportResultV1& result,
                                 const CancelToken& cancel) {
    auto folder = open_folder(output);
    if (!folder) return std::unexpected(std::move(folder.error()));
    auto entries = count_entries(folder->get());
    if (!entries) return std::unexpected(std::move(entries.error()));
    // Together with the two different names that check_member demands, this means nothing else
    // lies in the folder, not even a leftover temporary file.
    if (*entries != 2) return std::unexpected(result_invalid());
    auto mdx_file = check_member(folder->get(), output, result.mdx, kMdx, cancel);
    if (!mdx_file) return std::unexpected(std::move(mdx_file.error()));
    // Both headers are checked before either file is read through, so a bad MDD is refused without
    // first walking a large MDX.
    auto mdd_file = check_member(folder->get(), output, result.mdd, kMdd, cancel);
    if (!mdd_file) return std::unexpected(std::move(mdd_file.error()));
    if (auto ok = read_mdx(*mdx_file, cancel); !ok) return ok;
    return read_mdd(*mdd_file, cancel);
}

}  // namespace wordmere::worker
