#include "wordmere/modules/zip_directory.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace wordmere::modules {

namespace {

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint16_t kZip64Field = 0x0001;
constexpr std::size_t kEndBytes = 22;
constexpr std::size_t kEndWindow = 65535 + kEndBytes;
constexpr std::size_t kLocatorBytes = 20;
// The ZIP library reads up to this much of the file's end and takes the first end record it can
// read there (libzip 1.7 finds them up to 65,558 bytes from the end).
constexpr std::size_t kLibraryEndWindow = kEndWindow + kLocatorBytes;
constexpr std::size_t kZip64EndBytes = 56;
constexpr std::size_t kCentralBytes = 46;
constexpr std::size_t kLocalBytes = 30;
constexpr std::uint32_t kAllOnes32 = 0xFFFFFFFFu;
constexpr std::uint16_t kEncrypted = 1u << 0;
constexpr std::uint16_t kDataDescriptor = 1u << 3;

std::uint16_t u16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t u32(const unsigned char* p) {
    return static_cast<std::uint32_t>(u16(p)) | (static_cast<std::uint32_t>(u16(p + 2)) << 16);
}
std::uint64_t u64(const unsigned char* p) {
    return static_cast<std::uint64_t>(u32(p)) | (static_cast<std::uint64_t>(u32(p + 4)) << 32);
}

std::unexpected<ZipFault> malformed() {
    return std::unexpected(ZipFault{ZipFault::Kind::malformed, 0});
}

// Exactly `size` bytes at `offset`; the end of the file before them is a malformed record. An
// offset no file position can hold lies past every file's end: malformed too, not a failed read.
ZipRead<void> read_at(int fd, void* into, std::size_t size, std::uint64_t offset) {
    constexpr auto kLastPosition = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
    if (offset > kLastPosition || kLastPosition - offset < size) return malformed();
    auto* out = static_cast<unsigned char*>(into);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(ZipFault{ZipFault::Kind::io, errno});
        }
        if (n == 0) return malformed();
        done += static_cast<std::size_t>(n);
    }
    return {};
}

// Sequential reads of one region of the file through a fixed buffer.
class RegionReader {
  public:
    RegionReader(int fd, std::uint64_t offset, std::uint64_t size)
        : fd_(fd), next_(offset), left_(size) {}

    ZipRead<void> take(std::size_t size, std::string& into) {
        into.clear();
        while (into.size() < size) {
            if (at_ == filled_) {
                if (left_ == 0) return malformed();
                const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left_, kBuffer));
                if (auto r = read_at(fd_, buffer_, want, next_); !r) return r;
                next_ += want;
                left_ -= want;
                at_ = 0;
                filled_ = want;
            }
            const std::size_t n = std::min(size - into.size(), filled_ - at_);
            into.append(reinterpret_cast<const char*>(buffer_ + at_), n);
            at_ += n;
        }
        return {};
    }

  private:
    static constexpr std::size_t kBuffer = 65536;
    int fd_;
    std::uint64_t next_;
    std::uint64_t left_;
    unsigned char buffer_[kBuffer];
    std::size_t at_ = 0;
    std::size_t filled_ = 0;
};

const unsigned char* bytes_of(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// The ZIP64 field of an extra block, if there is one: its data.
std::string_view zip64_field(std::string_view extra) {
    for (std::size_t x = 0; extra.size() - x >= 4;) {
        const auto* p = reinterpret_cast<const unsigned char*>(extra.data() + x);
        const std::size_t size = u16(p + 2);
        if (extra.size() - x - 4 < size) break;
        if (u16(p) == kZip64Field) return extra.substr(x + 4, size);
        x += 4 + size;
    }
    return {};
}

// Replaces each value that is all ones by the next 64-bit value of the ZIP64 field, in order.
// Without the field such a value is taken as it stands.
ZipRead<void> widen(std::string_view field, std::initializer_list<std::uint64_t*> values) {
    if (field.empty()) return {};
    std::size_t at = 0;
    for (std::uint64_t* v : values) {
        if (*v != kAllOnes32) continue;
        if (field.size() - at < 8) return malformed();
        *v = u64(reinterpret_cast<const unsigned char*>(field.data() + at));
        at += 8;
    }
    return {};
}

// The end record at `at`, followed to its ZIP64 end record when the locator stands before it.
ZipRead<ZipEnd> end_record_at(int fd, const unsigned char* record, std::uint64_t at,
                              std::uint64_t length) {
    ZipEnd end{u16(record + 10), u32(record + 12), u32(record + 16), length, at};
    if (at < kLocatorBytes) return end;
    unsigned char locator[kLocatorBytes];
    if (auto r = read_at(fd, locator, kLocatorBytes, at - kLocatorBytes); !r) {
        return std::unexpected(r.error());
    }
    if (u32(locator) != kZip64LocatorSignature) return end;
    const std::uint64_t zip64_at = u64(locator + 8);
    unsigned char zip64[kZip64EndBytes];
    if (zip64_at > length || length - zip64_at < kZip64EndBytes) return malformed();
    if (auto r = read_at(fd, zip64, kZip64EndBytes, zip64_at); !r) {
        return std::unexpected(r.error());
    }
    if (u32(zip64) != kZip64EndSignature) return malformed();
    return ZipEnd{u64(zip64 + 32), u64(zip64 + 40), u64(zip64 + 48), length, at};
}

// Whether a directory of entries lies before the end record that names it, opening with a
// central record: what a reader needs to take the record as the end of an archive.
ZipRead<bool> names_a_directory(int fd, const ZipEnd& end) {
    std::uint64_t directory_end = 0;
    if (end.entries == 0 ||
        __builtin_add_overflow(end.directory_offset, end.directory_size, &directory_end) ||
        directory_end > end.record_offset) {
        return false;
    }
    unsigned char signature[4];
    if (auto r = read_at(fd, signature, 4, end.directory_offset); !r) {
        if (r.error().kind == ZipFault::Kind::io) return std::unexpected(r.error());
        return false;
    }
    return u32(signature) == kCentralSignature;
}

}  // namespace

ZipRead<ZipEnd> find_zip_end(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(ZipFault{ZipFault::Kind::io, errno});
    const auto length = static_cast<std::uint64_t>(st.st_size);
    if (length < kEndBytes) return malformed();
    const std::size_t window =
        static_cast<std::size_t>(std::min<std::uint64_t>(length, kEndWindow));
    std::vector<unsigned char> tail(window);
    const std::uint64_t tail_at = length - window;
    if (auto r = read_at(fd, tail.data(), window, tail_at); !r) {
        return std::unexpected(r.error());
    }
    for (std::size_t p = window - kEndBytes + 1; p-- > 0;) {
        const unsigned char* at = tail.data() + p;
        if (u32(at) != kEndSignature) continue;
        if (u16(at + 20) > window - (p + kEndBytes)) continue;  // the comment must fit
        auto end = end_record_at(fd, at, tail_at + p, length);
        if (!end) return end;
        if (auto single = check_single_end(fd, end->record_offset); !single) {
            return std::unexpected(single.error());
        }
        return end;
    }
    return malformed();
}

ZipRead<void> check_single_end(int fd, std::uint64_t taken) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(ZipFault{ZipFault::Kind::io, errno});
    const auto length = static_cast<std::uint64_t>(st.st_size);
    if (length < kEndBytes) return {};
    const std::size_t window =
        static_cast<std::size_t>(std::min<std::uint64_t>(length, kLibraryEndWindow));
    std::vector<unsigned char> tail(window);
    const std::uint64_t tail_at = length - window;
    if (auto r = read_at(fd, tail.data(), window, tail_at); !r) {
        return std::unexpected(r.error());
    }
    for (std::size_t p = 0; p + kEndBytes <= window; ++p) {
        const unsigned char* at = tail.data() + p;
        if (tail_at + p == taken || u32(at) != kEndSignature) continue;
        if (u16(at + 20) > window - (p + kEndBytes)) continue;
        auto end = end_record_at(fd, at, tail_at + p, length);
        if (!end) {
            if (end.error().kind == ZipFault::Kind::io) return std::unexpected(end.error());
            continue;
        }
        auto directory = names_a_directory(fd, *end);
        if (!directory) return std::unexpected(directory.error());
        if (*directory) return std::unexpected(ZipFault{ZipFault::Kind::ambiguous, 0});
    }
    return {};
}

ZipRead<std::vector<ZipDirectoryEntry>> read_zip_directory(int fd, const ZipEnd& end) {
    if (end.directory_offset > end.file_size ||
        end.file_size - end.directory_offset < end.directory_size) {
        return malformed();
    }
    // Every record takes at least its fixed part: a count beyond that is refused before any
    // entry is kept.
    if (end.entries > end.directory_size / kCentralBytes) return malformed();
    RegionReader in(fd, end.directory_offset, end.directory_size);
    std::vector<ZipDirectoryEntry> out;
    out.reserve(static_cast<std::size_t>(end.entries));
    std::string fixed, extra, comment;
    for (std::uint64_t i = 0; i < end.entries; ++i) {
        if (auto r = in.take(kCentralBytes, fixed); !r) return std::unexpected(r.error());
        const unsigned char* h = bytes_of(fixed);
        if (u32(h) != kCentralSignature) return malformed();
        ZipDirectoryEntry e;
        e.made_by = u16(h + 4);
        e.flags = u16(h + 8);
        e.method = u16(h + 10);
        e.crc = u32(h + 16);
        e.compressed_size = u32(h + 20);
        e.uncompressed_size = u32(h + 24);
        e.external_attributes = u32(h + 38);
        e.local_offset = u32(h + 42);
        const std::size_t name_len = u16(h + 28);
        const std::size_t extra_len = u16(h + 30);
        const std::size_t comment_len = u16(h + 32);
        if (auto r = in.take(name_len, e.name); !r) return std::unexpected(r.error());
        if (auto r = in.take(extra_len, extra); !r) return std::unexpected(r.error());
        if (auto r = in.take(comment_len, comment); !r) return std::unexpected(r.error());
        for (std::size_t x = 0; x < extra_len;) {
            if (extra_len - x < 4) return malformed();
            const auto* p = bytes_of(extra) + x;
            const std::size_t size = u16(p + 2);
            if (extra_len - x - 4 < size) return malformed();
            e.extra_ids.push_back(u16(p));
            x += 4 + size;
        }
        if (auto r = widen(zip64_field(extra),
                           {&e.uncompressed_size, &e.compressed_size, &e.local_offset});
            !r) {
            return std::unexpected(r.error());
        }
        out.push_back(std::move(e));
    }
    return out;
}

ZipRead<ZipStoredRange> check_local_header(int fd, const ZipDirectoryEntry& entry) {
    unsigned char h[kLocalBytes];
    if (auto r = read_at(fd, h, kLocalBytes, entry.local_offset); !r) {
        return std::unexpected(r.error());
    }
    if (u32(h) != kLocalSignature) return malformed();
    const std::uint16_t flags = u16(h + 6);
    std::uint64_t compressed = u32(h + 18);
    std::uint64_t uncompressed = u32(h + 22);
    const std::size_t name_len = u16(h + 26);
    const std::size_t extra_len = u16(h + 28);
    const auto mismatch = std::unexpected(ZipFault{ZipFault::Kind::mismatch, 0});
    if (name_len != entry.name.size() || u16(h + 8) != entry.method ||
        (flags & kEncrypted) != (entry.flags & kEncrypted)) {
        return mismatch;
    }
    // The header was read whole, so its end fits below the largest file position.
    const std::uint64_t names_at = entry.local_offset + kLocalBytes;
    std::string name_and_extra(name_len + extra_len, '\0');
    if (auto r = read_at(fd, name_and_extra.data(), name_and_extra.size(), names_at); !r) {
        return std::unexpected(r.error());
    }
    if (std::string_view(name_and_extra).substr(0, name_len) != entry.name) return mismatch;
    // A local ZIP64 field holds both sizes, uncompressed first.
    if (auto r = widen(zip64_field(std::string_view(name_and_extra).substr(name_len)),
                       {&uncompressed, &compressed});
        !r) {
        return std::unexpected(r.error());
    }
    const bool deferred = (flags & kDataDescriptor) != 0;
    const auto agrees = [&](std::uint64_t local, std::uint64_t central) {
        return local == central || (deferred && local == 0);
    };
    if (!agrees(compressed, entry.compressed_size) ||
        !agrees(uncompressed, entry.uncompressed_size)) {
        return mismatch;
    }
    ZipStoredRange range{entry.local_offset, names_at + name_and_extra.size()};
    if (__builtin_add_overflow(range.end, entry.compressed_size, &range.end)) return malformed();
    return range;
}

ZipRead<void> check_disjoint(std::vector<ZipStoredRange> ranges) {
    std::ranges::sort(ranges, {}, &ZipStoredRange::begin);
    for (std::size_t i = 1; i < ranges.size(); ++i) {
        if (ranges[i].begin < ranges[i - 1].end) {
            return std::unexpected(ZipFault{ZipFault::Kind::overlap, 0});
        }
    }
    return {};
}

}  // namespace wordmere::modules
