// The copy of a user's ZIP into a checked archive of our own: a first pass over the central
// directory refuses hostile archives before any data is read, a second pass streams every file
// entry into the new archive through libzip's writer. A user's resource folder becomes such an
// archive the same way: listed first under the same limits, then streamed file by file.

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "io.hpp"
#include "messages.hpp"
#include "wordmere/model/error_codes.hpp"
#include "wordmere/modules/zip_agreement.hpp"
#include "wordmere/modules/zip_directory.hpp"
#include "wordmere/sources/names.hpp"
#include "wordmere/sources/zip_sources.hpp"
#include "zip_handles.hpp"
#include "zip_names.hpp"

namespace wordmere::sources {

namespace fs = std::filesystem;
using model::AppError;
using model::Result;
namespace code = model::code;

AppError map_zip_error(int zip_error_code) {
    if (zip_error_code == ZIP_ER_WRONGPASSWD) {
        return AppError::make(code::archive_password_invalid, detail::kPasswordInvalid);
    }
    return AppError::make(code::invalid_archive, detail::kInvalidArchive);
}

AppError map_zip_read_error(bool encrypted, int zip_error_code, int system_error_code) {
    // Decrypted data that fails its check: the AES authentication code or, for the traditional
    // cipher, the checksum or the inflater's refusal of what a wrong key made of it. The
    // traditional cipher's one check byte lets about one wrong password in 256 through; this
    // libzip reports the inflater's refusal as a zlib error carrying Z_DATA_ERROR.
    const bool refused_by_inflater =
        zip_error_code == ZIP_ER_COMPRESSED_DATA ||
        (zip_error_code == ZIP_ER_ZLIB && system_error_code == Z_DATA_ERROR);
    const bool invalid_data =
        zip_error_code == ZIP_ER_CRC || refused_by_inflater || zip_error_code == ZIP_ER_WRONGPASSWD;
    if (encrypted && invalid_data) {
        return AppError::make(code::archive_password_invalid, detail::kPasswordInvalid);
    }
    return map_zip_error(ZIP_ER_READ);
}

namespace {

AppError archive_limit() {
    return AppError::make(code::archive_limit, detail::kArchiveLimit);
}

AppError size_mismatch() {
    return AppError::make(code::invalid_archive, detail::kArchiveSizeMismatch);
}

struct EntryInfo {
    std::string raw_name;
    std::uint64_t size = 0;
    std::uint64_t compressed = 0;
    bool encrypted = false;
    zip_uint16_t encryption_method = ZIP_EM_NONE;
};

Result<EntryInfo> entry_info(zip_t* archive, zip_uint64_t index) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, index, ZIP_FL_ENC_RAW, &st) != 0) {
        return std::unexpected(map_zip_error(detail::zip_code_of(archive)));
    }
    const zip_uint64_t needed = ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE;
    if ((st.valid & needed) != needed || st.name == nullptr) {
        return std::unexpected(map_zip_error(ZIP_ER_INCONS));
    }
    EntryInfo info;
    info.raw_name = st.name;
    info.size = st.size;
    info.compressed = st.comp_size;
    info.encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
    if (info.encrypted) info.encryption_method = st.encryption_method;
    return info;
}

bool is_link_entry(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0) {
        return false;
    }
    return opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & 0170000) == 0120000;
}

Result<std::string> name_text(const std::string& raw) {
    auto text = detail::zip_name_text(raw);
    if (!text) return std::unexpected(map_zip_error(ZIP_ER_INTERNAL));
    return std::move(*text);
}

AppError zip_fault_error(const modules::ZipFault& fault) {
    if (fault.kind == modules::ZipFault::Kind::io) return AppError::from_errno(fault.error);
    return map_zip_error(ZIP_ER_INCONS);
}

// The directory as stored, read by our own code, and every local header checked against it: the
// entry count is held to its limit before a record is read. Entries whose stored bytes overlap
// are refused here, since the expansion bounds hold for each entry alone and for the declared
// sum, and overlapping entries would expand the same bytes again and again.
Result<std::vector<modules::ZipDirectoryEntry>> read_stored_directory(
    int fd, const SessionClosedFlag& closed) {
    auto end = modules::find_zip_end(fd);
    if (!end) return std::unexpected(zip_fault_error(end.error()));
    if (end->entries > kMaxArchiveEntries) return std::unexpected(archive_limit());
    auto stored = modules::read_zip_directory(fd, *end);
    if (!stored) return std::unexpected(zip_fault_error(stored.error()));
    std::vector<modules::ZipStoredRange> ranges;
    ranges.reserve(stored->size());
    for (const auto& entry : *stored) {
        if (auto open = check_session_open(closed); !open) return std::unexpected(open.error());
        auto range = modules::check_local_header(fd, entry);
        if (!range) return std::unexpected(zip_fault_error(range.error()));
        ranges.push_back(*range);
    }
    if (auto disjoint = modules::check_disjoint(std::move(ranges)); !disjoint) {
        return std::unexpected(zip_fault_error(disjoint.error()));
    }
    return std::move(*stored);
}

// The checks of the first pass, over the whole directory, before anything is decompressed. The
// library must list the entries our reading found, in the same order and with the same sizes,
// CRC-32, method and encryption: the bounds below read the library's sizes, and the library
// expands what it lists.
Result<void> check_directory(zip_t* archive, zip_uint64_t entries,
                             const std::vector<modules::ZipDirectoryEntry>& stored,
                             bool have_password, const SessionClosedFlag& closed) {
    if (entries != stored.size()) return std::unexpected(map_zip_error(ZIP_ER_INCONS));
    std::uint64_t total = 0;
    for (zip_uint64_t i = 0; i < entries; ++i) {
        if (auto open = check_session_open(closed); !open) return open;
        auto info = entry_info(archive, i);
        if (!info) return std::unexpected(std::move(info.error()));
        if (!modules::library_lists_entry(archive, i, stored[i])) {
            return std::unexpected(map_zip_error(ZIP_ER_INCONS));
        }
        auto name = name_text(info->raw_name);
        if (!name) return std::unexpected(std::move(name.error()));
        if (is_link_entry(archive, i) || !is_safe_archive_path(*name)) {
            return model::fail(code::unsafe_archive_path, detail::kUnsafeArchivePath);
        }
        if (!have_password && info->encrypted) {
            return model::fail(code::archive_password_required, detail::kPasswordRequired);
        }
        if (__builtin_add_overflow(total, info->size, &total) || total > kMaxSourceBytes) {
            return std::unexpected(archive_limit());
        }
        std::uint64_t allowed = 0;
        const std::uint64_t base = std::max<std::uint64_t>(info->compressed, 1);
        if (!__builtin_mul_overflow(base, kMaxExpansionRatio, &allowed) && info->size > allowed) {
            return std::unexpected(archive_limit());
        }
    }
    return {};
}

// A failure of the writer: its output's I/O failures are the local data's, the rest the ZIP's.
AppError writer_error(zip_t* writer) {
    zip_error_t* error = zip_get_error(writer);
    if (zip_error_system_type(error) == ZIP_ET_SYS && zip_error_code_system(error) != 0) {
        return AppError::from_errno(zip_error_code_system(error));
    }
    return map_zip_error(zip_error_code_zip(error));
}

// The temporary file of a staging, removed unless the staging succeeded.
class TemporaryFile {
  public:
    explicit TemporaryFile(fs::path path) : path_(std::move(path)) {}
    ~TemporaryFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    const fs::path& path() const { return path_; }
    void keep() { path_.clear(); }

  private:
    fs::path path_;
};

Result<TemporaryFile> make_temporary(const fs::path& folder) {
    std::string pattern = (folder / ".tmpXXXXXX").string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(AppError::from_errno(errno));
    ::close(fd);
    return Result<TemporaryFile>(std::in_place, fs::path(pattern));
}

// The ZIP of no member: the writer removes an archive that would be empty instead of writing it.
Result<void> write_empty_archive(const fs::path& path) {
    static constexpr unsigned char end_of_directory[22] = {'P', 'K', 5, 6};
    base::UniqueFd fd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd) return std::unexpected(AppError::from_errno(errno));
    return detail::write_all(fd.get(), std::as_bytes(std::span(end_of_directory)));
}

Result<void> flush_path(const fs::path& path) {
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return std::unexpected(AppError::from_errno(errno));
    return detail::flush_file(fd.get());
}

// 1980-01-01 00:00:00, the earliest time a ZIP can carry: the staged copy keeps no dates.
constexpr zip_uint16_t kDosTime = 0;
constexpr zip_uint16_t kDosDate = (1 << 5) | 1;

// The data of one member as a libzip source for the writer: opened when the writer reaches the
// member, read in chunks, stopped when the session closes. The first failure is kept in `failure`,
// since libzip only passes on that the source failed. Each kind of input says how it opens, reads
// and closes, and the size it declares.
class MemberFeed {
  public:
    MemberFeed(const SessionClosedFlag& closed, std::optional<AppError>& failure)
        : closed_(closed), failure_(failure) {
        zip_error_init(&error_);
    }
    virtual ~MemberFeed() { zip_error_fini(&error_); }
    MemberFeed(const MemberFeed&) = delete;
    MemberFeed& operator=(const MemberFeed&) = delete;

    static zip_int64_t callback(void* self, void* data, zip_uint64_t length,
                                zip_source_cmd_t command) {
        auto& feed = *static_cast<MemberFeed*>(self);
        switch (command) {
            case ZIP_SOURCE_OPEN:
                return feed.open();
            case ZIP_SOURCE_READ: {
                if (auto open = check_session_open(feed.closed_); !open) {
                    return feed.fail(std::move(open.error()));
                }
                return feed.read(data, std::min<zip_uint64_t>(length, kCopyChunkBytes));
            }
            case ZIP_SOURCE_CLOSE:
                feed.close();
                return 0;
            case ZIP_SOURCE_STAT: {
                if (length < sizeof(zip_stat_t)) {
                    zip_error_set(&feed.error_, ZIP_ER_INVAL, 0);
                    return -1;
                }
                auto* st = static_cast<zip_stat_t*>(data);
                zip_stat_init(st);
                // The declared size lets the writer choose ZIP64 for a member over 4 GiB.
                st->valid |= ZIP_STAT_SIZE;
                st->size = feed.declared_size();
                return sizeof(zip_stat_t);
            }
            case ZIP_SOURCE_ERROR:
                return zip_error_to_data(&feed.error_, data, length);
            case ZIP_SOURCE_FREE:
                return 0;
            case ZIP_SOURCE_SUPPORTS:
                return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ,
                                                      ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                      ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
            default:
                zip_error_set(&feed.error_, ZIP_ER_OPNOTSUPP, 0);
                return -1;
        }
    }

  protected:
    zip_int64_t fail(AppError cause) {
        if (!failure_.has_value()) failure_ = std::move(cause);
        zip_error_set(&error_, ZIP_ER_READ, 0);
        return -1;
    }

  private:
    virtual zip_int64_t open() = 0;
    // At most `length` bytes, never more than a copy chunk; the session is open.
    virtual zip_int64_t read(void* data, zip_uint64_t length) = 0;
    virtual void close() = 0;
    virtual std::uint64_t declared_size() const = 0;

    const SessionClosedFlag& closed_;
    std::optional<AppError>& failure_;
    zip_error_t error_{};
};

// Adds `feed` as the member `name`, stored uncompressed and undated; the writer pulls its data
// when it is closed, so the feed must outlive the writer.
Result<void> add_member(zip_t* writer, const std::string& name, MemberFeed& feed) {
    zip_source_t* data = zip_source_function(writer, &MemberFeed::callback, &feed);
    if (data == nullptr) return std::unexpected(writer_error(writer));
    const zip_int64_t index = zip_file_add(writer, name.c_str(), data, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(data);
        return std::unexpected(writer_error(writer));
    }
    const auto added = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(writer, added, ZIP_CM_STORE, 0) != 0 ||
        zip_file_set_dostime(writer, added, kDosTime, kDosDate, 0) != 0) {
        return std::unexpected(writer_error(writer));
    }
    return {};
}

// Closes the writer, which pulls every member's data here, in order; a feed's own failure is the
// one reported.
Result<void> close_writer(detail::ZipArchive& writer, std::optional<AppError>& failure) {
    if (zip_close(writer.get()) != 0) {
        if (failure) return std::unexpected(std::move(*failure));
        return std::unexpected(writer_error(writer.get()));
    }
    (void)writer.release();
    return {};
}

// One entry of the user's ZIP, held to the size its directory declares.
class EntryFeed final : public MemberFeed {
  public:
    EntryFeed(zip_t* archive, zip_uint64_t index, const EntryInfo& info,
              const std::optional<std::string>& password, const SessionClosedFlag& closed,
              std::optional<AppError>& failure)
        : MemberFeed(closed, failure),
          archive_(archive),
          index_(index),
          encrypted_(info.encrypted),
          encryption_method_(info.encryption_method),
          password_(password),
          declared_(info.size) {}

  private:
    zip_int64_t open() override {
        // A cipher this libzip cannot decrypt (an entry flagged for the strong encryption without
        // the AES field) is refused here: libzip's refusal of it leaks the reader it made for the
        // entry, and with it the archive's own file reader.
        if (encrypted_ && password_.has_value() &&
            zip_encryption_method_supported(encryption_method_, 0) == 0) {
            return fail(map_zip_error(ZIP_ER_ENCRNOTSUPP));
        }
        zip_file_t* opened =
            (encrypted_ && password_.has_value())
                ? zip_fopen_index_encrypted(archive_, index_, 0, password_->c_str())
                : zip_fopen_index(archive_, index_, 0);
        if (opened == nullptr) return fail(map_zip_error(detail::zip_code_of(archive_)));
        file_.reset(opened);
        count_ = 0;
        return 0;
    }

    zip_int64_t read(void* data, zip_uint64_t length) override {
        const auto n = zip_fread(file_.get(), data, length);
        if (n < 0) {
            zip_error_t* error = zip_file_get_error(file_.get());
            const int cause = zip_error_code_zip(error);
            // The reader's own size check at the end of the data: fewer bytes than declared.
            if (cause == ZIP_ER_INCONS && count_ < declared_) return fail(size_mismatch());
            return fail(map_zip_read_error(encrypted_, cause, zip_error_code_system(error)));
        }
        count_ += static_cast<std::uint64_t>(n);
        if (count_ > declared_) return fail(archive_limit());
        if (n == 0 && count_ != declared_) return fail(size_mismatch());
        return n;
    }

    void close() override { file_.reset(); }
    std::uint64_t declared_size() const override { return declared_; }

    zip_t* archive_;
    zip_uint64_t index_;
    bool encrypted_;
    zip_uint16_t encryption_method_;
    const std::optional<std::string>& password_;
    std::uint64_t declared_;
    std::uint64_t count_ = 0;
    detail::ZipFile file_;
};

// Makes the finished temporary file the staged archive `name`: flushed, then renamed into place
// without replacing anything already there.
Result<fs::path> publish_staged(TemporaryFile& temporary, const fs::path& staging_folder,
                                const std::string& name) {
    if (auto flushed = flush_path(temporary.path()); !flushed) {
        return std::unexpected(std::move(flushed.error()));
    }
    const fs::path target = staging_folder / name;
    if (::renameat2(AT_FDCWD, temporary.path().c_str(), AT_FDCWD, target.c_str(),
                    RENAME_NOREPLACE) != 0) {
        return std::unexpected(AppError::from_errno(errno));
    }
    temporary.keep();
    return target;
}

}  // namespace

Result<StagedArchive> stage_zip_source(const fs::path& source, const fs::path& staging_folder,
                                       std::size_t position,
                                       const std::optional<std::string>& password,
                                       const SessionClosedFlag& closed) {
    auto fd = detail::open_regular_file(source);
    if (!fd) return std::unexpected(std::move(fd.error()));
    auto stored = read_stored_directory(fd->get(), closed);
    if (!stored) return std::unexpected(std::move(stored.error()));
    int open_error = 0;
    detail::ZipArchive archive(zip_fdopen(fd->get(), ZIP_RDONLY, &open_error));
    if (!archive) return std::unexpected(map_zip_error(open_error));
    (void)fd->release();  // the archive owns the descriptor now

    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0) return std::unexpected(map_zip_error(detail::zip_code_of(archive.get())));
    const auto entries = static_cast<zip_uint64_t>(count);
    if (entries > kMaxArchiveEntries) return std::unexpected(archive_limit());
    if (auto checked =
            check_directory(archive.get(), entries, *stored, password.has_value(), closed);
        !checked) {
        return std::unexpected(std::move(checked.error()));
    }

    auto temporary = make_temporary(staging_folder);
    if (!temporary) return std::unexpected(std::move(temporary.error()));
    // The feeds outlive the writer, which calls them until it is closed or discarded.
    std::optional<AppError> failure;
    std::vector<std::unique_ptr<EntryFeed>> feeds;
    std::vector<std::string> members;
    int writer_open_error = 0;
    detail::ZipArchive writer(
        zip_open(temporary->path().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &writer_open_error));
    if (!writer) return std::unexpected(map_zip_error(writer_open_error));

    for (zip_uint64_t i = 0; i < entries; ++i) {
        if (auto open = check_session_open(closed); !open) return std::unexpected(open.error());
        auto info = entry_info(archive.get(), i);
        if (!info) return std::unexpected(std::move(info.error()));
        const char last = info->raw_name.empty() ? '\0' : info->raw_name.back();
        if (last == '/' || last == '\\') continue;  // a folder entry
        auto name = name_text(info->raw_name);
        if (!name) return std::unexpected(std::move(name.error()));
        std::ranges::replace(*name, '\\', '/');

        auto& feed = feeds.emplace_back(
            std::make_unique<EntryFeed>(archive.get(), i, *info, password, closed, failure));
        if (auto added = add_member(writer.get(), *name, *feed); !added) {
            return std::unexpected(std::move(added.error()));
        }
        members.push_back(std::move(*name));
    }

    if (auto closed_writer = close_writer(writer, failure); !closed_writer) {
        return std::unexpected(std::move(closed_writer.error()));
    }
    if (members.empty()) {
        if (auto written = write_empty_archive(temporary->path()); !written) {
            return std::unexpected(std::move(written.error()));
        }
    }
    auto target =
        publish_staged(*temporary, staging_folder, "archive-" + std::to_string(position) + ".zip");
    if (!target) return std::unexpected(std::move(target.error()));
    return StagedArchive{std::move(*target), std::move(members)};
}

namespace {

constexpr int kMaxFolderDepth = 32;

// One regular file of the folder: its path inside it, the one it gets in the archive.
struct FolderFile {
    std::vector<std::string> components;
    std::uint64_t size = 0;
    ino_t inode = 0;
    dev_t device = 0;
};

struct CloseDir {
    void operator()(DIR* d) const { ::closedir(d); }
};

// A folder below `parent`, opened without following a link.
Result<base::UniqueFd> open_folder_at(int parent, const char* name) {
    base::UniqueFd fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::unexpected(AppError::from_errno(errno));
    return fd;
}

class FolderListing {
  public:
    FolderListing(const SessionClosedFlag& closed) : closed_(closed) {}

    Result<void> list(int folder, std::vector<std::string>& prefix, int depth) {
        if (depth > kMaxFolderDepth) return std::unexpected(archive_limit());
        base::UniqueFd own(::dup(folder));
        if (!own) return std::unexpected(AppError::from_errno(errno));
        std::unique_ptr<DIR, CloseDir> dir(::fdopendir(own.get()));
        if (!dir) return std::unexpected(AppError::from_errno(errno));
        (void)own.release();  // the listing owns it now
        while (true) {
            if (auto open = check_session_open(closed_); !open) return open;
            errno = 0;
            const dirent* entry = ::readdir(dir.get());
            if (entry == nullptr) {
                if (errno != 0) return std::unexpected(AppError::from_errno(errno));
                return {};
            }
            const std::string name = entry->d_name;
            if (name == "." || name == ".." || !is_plain_file_name(name)) continue;
            struct stat st {};
            if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                return std::unexpected(AppError::from_errno(errno));
            }
            if (S_ISDIR(st.st_mode)) {
                auto inner = open_folder_at(folder, name.c_str());
                if (!inner) return std::unexpected(std::move(inner.error()));
                prefix.push_back(name);
                auto listed = list(inner->get(), prefix, depth + 1);
                prefix.pop_back();
                if (!listed) return listed;
            } else if (S_ISREG(st.st_mode)) {
                if (files.size() >= kMaxArchiveEntries) return std::unexpected(archive_limit());
                const auto size = static_cast<std::uint64_t>(st.st_size);
                if (__builtin_add_overflow(total_, size, &total_) || total_ > kMaxSourceBytes) {
                    return std::unexpected(archive_limit());
                }
                auto components = prefix;
                components.push_back(name);
                files.push_back({std::move(components), size, st.st_ino, st.st_dev});
            }
        }
    }

    std::vector<FolderFile> files;

  private:
    const SessionClosedFlag& closed_;
    std::uint64_t total_ = 0;
};

AppError source_changed() {
    return AppError::make(code::source_changed, "Исходный файл изменился при подготовке импорта");
}

// The data of one file of the folder for the writer: opened when the writer reaches it, one
// component at a time from the folder without following a link, and held to the size listed.
class FolderFeed final : public MemberFeed {
  public:
    FolderFeed(int root, const FolderFile& file, const SessionClosedFlag& closed,
               std::optional<AppError>& failure)
        : MemberFeed(closed, failure), root_(root), file_(file) {}

  private:
    zip_int64_t open() override {
        base::UniqueFd parent(::dup(root_));
        if (!parent) return fail(AppError::from_errno(errno));
        const auto& parts = file_.components;
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            auto inner = open_folder_at(parent.get(), parts[i].c_str());
            if (!inner) return fail(source_changed());
            parent = std::move(*inner);
        }
        base::UniqueFd opened(::openat(parent.get(), parts.back().c_str(),
                                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!opened) return fail(source_changed());
        struct stat st {};
        if (::fstat(opened.get(), &st) != 0) return fail(AppError::from_errno(errno));
        if (!S_ISREG(st.st_mode) || st.st_ino != file_.inode || st.st_dev != file_.device) {
            return fail(source_changed());
        }
        fd_ = std::move(opened);
        count_ = 0;
        return 0;
    }

    zip_int64_t read(void* data, zip_uint64_t length) override {
        auto n = detail::read_some(fd_.get(), std::span(static_cast<std::byte*>(data), length));
        if (!n) return fail(std::move(n.error()));
        count_ += *n;
        if (count_ > file_.size || (*n == 0 && count_ != file_.size)) return fail(source_changed());
        return static_cast<zip_int64_t>(*n);
    }

    void close() override { fd_.reset(); }
    std::uint64_t declared_size() const override { return file_.size; }

    int root_;
    const FolderFile& file_;
    base::UniqueFd fd_;
    std::uint64_t count_ = 0;
};

}  // namespace

Result<std::optional<StagedArchive>> stage_folder_source(const fs::path& folder,
                                                         const fs::path& staging_folder,
                                                         std::size_t position,
                                                         const SessionClosedFlag& closed) {
    base::UniqueFd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root) {
        if (errno == ELOOP || errno == ENOTDIR) {
            return model::fail(code::invalid_source, detail::kPlainFileOrFolder);
        }
        return std::unexpected(AppError::from_errno(errno));
    }
    FolderListing listing(closed);
    std::vector<std::string> prefix;
    if (auto listed = listing.list(root.get(), prefix, 0); !listed) {
        return std::unexpected(std::move(listed.error()));
    }
    if (listing.files.empty()) return std::optional<StagedArchive>();

    auto temporary = make_temporary(staging_folder);
    if (!temporary) return std::unexpected(std::move(temporary.error()));
    std::optional<AppError> failure;
    std::vector<std::unique_ptr<FolderFeed>> feeds;
    std::vector<std::string> members;
    int writer_open_error = 0;
    detail::ZipArchive writer(
        zip_open(temporary->path().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &writer_open_error));
    if (!writer) return std::unexpected(map_zip_error(writer_open_error));
    for (const auto& file : listing.files) {
        std::string name;
        for (const auto& part : file.components)
            name += (name.empty() ? "" : "/") + part;
        auto& feed =
            feeds.emplace_back(std::make_unique<FolderFeed>(root.get(), file, closed, failure));
        if (auto added = add_member(writer.get(), name, *feed); !added) {
            return std::unexpected(std::move(added.error()));
        }
        members.push_back(std::move(name));
    }
    if (auto closed_writer = close_writer(writer, failure); !closed_writer) {
        return std::unexpected(std::move(closed_writer.error()));
    }
    auto target =
        publish_staged(*temporary, staging_folder, "folder-" + std::to_string(position) + ".zip");
    if (!target) return std::unexpected(std::move(target.error()));
    return std::optional<StagedArchive>(StagedArchive{std::move(*target), std::move(members)});
}

}  // namespace wordmere::sources
