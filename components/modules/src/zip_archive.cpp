/*
 * Opens a module archive and confirms that two independent readings of it agree before anything is
 * extracted. The end record is found and limited first, then the ZIP library opens the same
 * descriptor through a callback source, and the central directory is read separately and compared
 * with the library's list. open_package_archive runs these steps in order. The descriptor is
 * borrowed throughout and must stay open as long as the reader or its streams are used. The
 * remaining functions hash streams under a size limit and turn ZIP failures into application
 * errors.
 */
#include "zip_archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "wordmere/base/sha256.hpp"
#include "wordmere/modules/zip_agreement.hpp"

namespace wordmere::modules::detail {

namespace code = model::code;

namespace {

constexpr std::size_t kEndRecordBytes = 22;
// The comment length is a 16-bit field, so the end record starts at most 65535 + 22 = 65557 bytes
// before the end of the file.
constexpr std::size_t kEndWindow = 65535 + kEndRecordBytes;
constexpr std::uint16_t kMaxEntries = 4098;
constexpr std::uint32_t kMaxDirectoryBytes = 8388608;

// ZIP numbers are little-endian: the bytes 0x12 0x01 give 0x0112, which is 274. The caller must
// make sure two bytes are readable.
std::uint16_t u16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
// Each byte is widened before the shift; a top byte of 0x80 or more shifted by 24 as a signed int
// would not fit.
std::uint32_t u32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::unexpected<AppError> structure_error() {
    return model::fail(code::module_archive_invalid, "Неподдерживаемый размер или структура ZIP");
}

// Fills the whole buffer or fails. Positioned reads leave the descriptor's own offset alone, so
// the directory reader and the library can share it.
Result<void> pread_exact(int fd, void* into, std::size_t size, std::uint64_t offset) {
    auto* out = static_cast<char*>(into);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(AppError::from_errno(errno));
        }
        // End of file before the buffer is full means the archive is shorter than expected, so it
        // is reported as a damaged archive and not as a system error.
        if (n == 0) return std::unexpected(zip_error_to_app_error());
        done += static_cast<std::size_t>(n);
    }
    return {};
}

// State behind the library's callback source, allocated in ZipReader::open. It keeps its own
// position and does not own the descriptor.
struct FdSource {
    int fd;
    std::uint64_t size;
    std::uint64_t pos = 0;
    zip_error_t error;
};

// Answers the library's source commands. Returning -1 signals failure, and the reason must already
// be in the state's error, which the library then fetches with ZIP_SOURCE_ERROR.
zip_int64_t fd_source(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* s = static_cast<FdSource*>(user);
    switch (cmd) {
        case ZIP_SOURCE_OPEN:
            s->pos = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            // A position at or past the end leaves 0 bytes, avoiding an unsigned wrap. Bytes
            // beyond the recorded size stay hidden even if the file has grown.
            const std::uint64_t left = s->pos < s->size ? s->size - s->pos : 0;
            const std::uint64_t want = len < left ? len : left;
            for (;;) {
                const ssize_t n = ::pread(s->fd, data, static_cast<std::size_t>(want),
                                          static_cast<off_t>(s->pos));
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) {
                    // The errno is stored next to ZIP_ER_READ so that zip_read_error can later
                    // tell a disk failure from bad data.
                    zip_error_set(&s->error, ZIP_ER_READ, errno);
                    return -1;
                }
                s->pos += static_cast<std::uint64_t>(n);
                return n;
            }
        }
        // Nothing is closed, since the descriptor belongs to the caller and the library may open
        // the source again.
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            st->size = s->size;
            st->valid |= ZIP_STAT_SIZE;
            return sizeof(*st);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&s->error, data, len);
        case ZIP_SOURCE_FREE:
            // The last command the source receives. The state is deleted here, so no other code
            // may free it once the source exists.
            zip_error_fini(&s->error);
            delete s;
            return 0;
        case ZIP_SOURCE_SEEK: {
            // Resolves start, current and end based seeks and refuses a result outside 0 to size,
            // leaving the position unchanged.
            const zip_int64_t to =
                zip_source_seek_compute_offset(s->pos, s->size, data, len, &s->error);
            if (to < 0) return -1;
            s->pos = static_cast<std::uint64_t>(to);
            return 0;
        }
        case ZIP_SOURCE_TELL:
            return static_cast<zip_int64_t>(s->pos);
        case ZIP_SOURCE_SUPPORTS:
            // Listing seek and tell tells the library that it has random access, which it needs to
            // find the directory at the end. The -1 ends the argument list.
            return zip_source_make_command_bitmap(
                ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                ZIP_SOURCE_SUPPORTS, -1);
        default:
            zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

}  // namespace

AppError zip_error_to_app_error() {
    return AppError::make(code::module_archive_invalid,
                          "Повреждён или не поддерживается архив модуля");
}

AppError zip_read_error(zip_file_t* file) {
    // Our descriptor source reports a failed read as ZIP_ER_READ with its errno; every other
    // failure inside an entry is the data's.
    zip_error_t* error = zip_file_get_error(file);
    if (zip_error_code_zip(error) == ZIP_ER_READ && zip_error_code_system(error) != 0) {
        return AppError::from_errno(zip_error_code_system(error));
    }
    return zip_error_to_app_error();
}

AppError zip_fault_to_app_error(const ZipFault& fault) {
    if (fault.kind == ZipFault::Kind::io) return AppError::from_errno(fault.error);
    return zip_error_to_app_error();
}

// Searches the tail of the file for the end record and returns its counts and offsets after
// limiting them. The limits hold before a directory is read, so a forged count or size can't cause
// a large allocation later.
Result<EndRecord> check_zip_end_record(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(AppError::from_errno(errno));
    const auto length = static_cast<std::uint64_t>(st.st_size);
    if (length > kMaxPackageBytes) {
        return model::fail(code::module_oversize, "Архив модуля слишком велик");
    }
    if (length < kEndRecordBytes) {
        return model::fail(code::module_archive_invalid, "Не найден конец ZIP-контейнера");
    }
    const std::size_t window = length < kEndWindow ? static_cast<std::size_t>(length) : kEndWindow;
    std::vector<unsigned char> tail(window);
    if (auto r = pread_exact(fd, tail.data(), window, length - window); !r) {
        return std::unexpected(std::move(r.error()));
    }
    // Starts at the last place where a full record fits and goes backwards to 0. In a 100-byte
    // file without a comment p begins at 78, and 100 - (78 + 22) = 0 matches the stored comment
    // length. A signature that merely occurs inside a comment fails that length test.
    for (std::size_t p = window - kEndRecordBytes + 1; p-- > 0;) {
        const unsigned char* at = tail.data() + p;
        if (at[0] != 0x50 || at[1] != 0x4b || at[2] != 0x05 || at[3] != 0x06) continue;
        // The comment must end exactly at the end of the file.
        if (u16(at + 20) != window - (p + kEndRecordBytes)) continue;
        // Both disk numbers must be 0, since an archive split over several disks is not supported.
        // The entry count for this disk must equal the total for the same reason.
        if (u16(at + 4) != 0 || u16(at + 6) != 0) return structure_error();
        const std::uint16_t total = u16(at + 10);
        if (total > kMaxEntries || u16(at + 8) != total) return structure_error();
        const std::uint32_t size = u32(at + 12);
        if (size > kMaxDirectoryBytes) return structure_error();
        const std::uint32_t offset = u32(at + 16);
        // In ZIP this value says that the real offset is in a ZIP64 record, which is not supported
        // here.
        if (offset == 0xFFFFFFFFu) return structure_error();
        // Another end record the library could take would give it another directory.
        if (auto single = check_single_end(fd, length - window + p); !single) {
            return std::unexpected(zip_fault_to_app_error(single.error()));
        }
        return EndRecord{total, size, offset, length};
    }
    return model::fail(code::module_archive_invalid, "Не найден конец ZIP-контейнера");
}

// Derives Unix type and permission bits from the external attributes, whose meaning depends on the
// host in the high byte of made_by.
std::uint32_t CentralEntry::mode() const {
    const std::uint32_t attrs = external_attributes;
    std::uint32_t m = 0;
    if (attrs != 0) {
        const unsigned host = made_by >> 8;
        if (host == 0) {
            // Host 0 has DOS attributes: 0x10 marks a directory and 0x01 read-only. A read-only
            // file becomes 0100664 & 0140555 = 0100444, and such a directory becomes 040555.
            m = (attrs & 0x10) ? 040775 : 0100664;
            if (attrs & 0x01) m &= 0140555;
        } else {
            // Other hosts keep the Unix mode in the upper half. The mask retains the file type and
            // the rwx bits and drops setuid, setgid and sticky: 0x81A40000 gives 0100644.
            m = (attrs >> 16) & 0170777;
        }
    }
    // With no usable mode recorded the entry is treated as a regular file with 0644.
    return m == 0 ? 0100644 : m;
}

Result<std::vector<CentralEntry>> read_central_directory(int fd, const EndRecord& end) {
    auto stored = read_zip_directory(
        fd, ZipEnd{end.total_entries, end.directory_size, end.directory_offset, end.file_size});
    if (!stored) return std::unexpected(zip_fault_to_app_error(stored.error()));
    std::vector<CentralEntry> out;
    out.reserve(stored->size());
    for (auto& e : *stored)
        out.push_back(CentralEntry{std::move(e)});
    return out;
}

// Returns 0 at the end of the entry, which is what sha256_stream_limited takes as its stop signal.
Result<std::size_t> ZipEntryStream::read(std::span<char> into) {
    const zip_int64_t n = zip_fread(file_.get(), into.data(), into.size());
    if (n < 0) return std::unexpected(zip_read_error(file_.get()));
    return static_cast<std::size_t>(n);
}

Result<ZipReader> ZipReader::open(int fd, std::uint64_t size) {
    auto* state = new FdSource{fd, size, 0, {}};
    zip_error_init(&state->error);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_function_create(fd_source, state, &error);
    // No source exists yet, so the state is still ours and has to be freed here by hand.
    if (source == nullptr) {
        zip_error_fini(&state->error);
        delete state;
        zip_error_fini(&error);
        return std::unexpected(zip_error_to_app_error());
    }
    zip_t* zip = zip_open_from_source(source, ZIP_RDONLY, &error);
    zip_error_fini(&error);
    if (zip == nullptr) {
        // A failed open leaves the source with the caller. Freeing it sends ZIP_SOURCE_FREE, which
        // also deletes the state; after a successful open the archive owns the source.
        zip_source_free(source);
        return std::unexpected(zip_error_to_app_error());
    }
    ZipReader reader;
    reader.zip_.reset(zip);
    return reader;
}

std::uint64_t ZipReader::count() const {
    const zip_int64_t n = zip_get_num_entries(zip_.get(), 0);
    // The library's negative result becomes 0, so it can't turn into a huge unsigned count.
    return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

bool ZipReader::lists(const std::vector<CentralEntry>& entries) const {
    return library_lists_directory(zip_.get(), entries);
}

std::optional<std::uint64_t> ZipReader::locate(const std::string& name) const {
    // Compares the name bytes as stored, without character set conversion, in line with the raw
    // names used to compare the directories.
    const zip_int64_t i = zip_name_locate(zip_.get(), name.c_str(), ZIP_FL_ENC_RAW);
    if (i < 0) return std::nullopt;
    return static_cast<std::uint64_t>(i);
}

Result<ZipEntryStream> ZipReader::open_entry(std::uint64_t index) const {
    zip_file_t* f = zip_fopen_index(zip_.get(), index, 0);
    if (f == nullptr) return std::unexpected(zip_error_to_app_error());
    return ZipEntryStream(f);
}

// Hashes pieces from a reader until it returns 0 and gives back length and hex digest. Memory use
// stays at one buffer whatever the input size.
Result<StreamDigest> sha256_stream_limited(const PieceReader& next, std::uint64_t limit) {
    base::Sha256 sha;
    std::vector<char> buffer(kPieceBytes);
    std::uint64_t total = 0;
    for (;;) {
        auto n = next(buffer);
        if (!n) return std::unexpected(std::move(n.error()));
        if (*n == 0) break;
        // total stays at or below limit, so the subtraction can't wrap, whereas adding first could
        // overflow. With limit 10 and total 8 a piece of 3 is refused and a piece of 2 still fits.
        if (*n > limit - total) {
            return model::fail(code::module_oversize, "Размер модуля превышен");
        }
        total += *n;
        sha.update(buffer.data(), *n);
    }
    auto hex = sha.finish_hex();
    if (!hex) return std::unexpected(AppError::from_io_error(hex.error()));
    return StreamDigest{total, std::move(*hex)};
}

// Hashes from offset 0 whatever the descriptor's current position, and leaves that position
// unchanged.
Result<StreamDigest> sha256_fd_limited(int fd, std::uint64_t limit) {
    std::uint64_t offset = 0;
    return sha256_stream_limited(
        [&](std::span<char> into) -> Result<std::size_t> {
            for (;;) {
                const ssize_t n = ::pread(fd, into.data(), into.size(), static_cast<off_t>(offset));
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) return std::unexpected(AppError::from_errno(errno));
                offset += static_cast<std::uint64_t>(n);
                return static_cast<std::size_t>(n);
            }
        },
        limit);
}

Result<base::UniqueFd> open_regular_file(const std::filesystem::path& path) {
    // O_NONBLOCK keeps the open from waiting for a writer if the path is a FIFO. O_NOFOLLOW
    // refuses a link only in the last component of the path.
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) return std::unexpected(AppError::from_errno(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(AppError::from_errno(errno));
    // The type is taken from the open descriptor, so it describes exactly the file that will be
    // read, even if the path is replaced meanwhile.
    if (!S_ISREG(st.st_mode)) {
        return std::unexpected(
            AppError::from_io_error(std::make_error_code(std::errc::invalid_argument)));
    }
    // Back to blocking reads for a regular file (the flag only guarded the open).
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

Result<OpenedArchive> open_package_archive(int fd) {
    auto end = check_zip_end_record(fd);
    if (!end) return std::unexpected(std::move(end.error()));
    // The library gets the length measured with the end record, so both readers work on the same
    // extent of the file.
    auto reader = ZipReader::open(fd, end->file_size);
    if (!reader) return std::unexpected(std::move(reader.error()));
    // The cheap count comparison comes first; the entry by entry comparison follows once the
    // directory has been read.
    if (reader->count() != end->total_entries) {
        return model::fail(code::module_path_collision, "ZIP содержит повторяющиеся записи");
    }
    auto entries = read_central_directory(fd, *end);
    if (!entries) return std::unexpected(std::move(entries.error()));
    // Both readers must see the same entries in the same order (stored names, sizes, CRC-32,
    // method); each local header must agree with its record and no two entries may share
    // stored bytes.
    if (!reader->lists(*entries)) return std::unexpected(zip_error_to_app_error());
    if (auto stored = check_stored_entries(fd, *entries); !stored) {
        return std::unexpected(zip_fault_to_app_error(stored.error()));
    }
    // The result holds no ownership of the descriptor, so the caller must keep it open while
    // entries are being read.
    return OpenedArchive{*end, std::move(*reader), std::move(*entries)};
}

}  // namespace wordmere::modules::detail
