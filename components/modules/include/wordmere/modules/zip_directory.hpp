#pragma once

// The stored central directory of a ZIP file and the local header of each entry, read with our
// own code. The ZIP library trusts the central directory alone, while other readers take the local
// headers; an archive whose two records of one entry disagree reads as two archives, so both the
// module packages and the import sources refuse it. Each caller maps a fault to its own code.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace wordmere::modules {

struct ZipFault {
    enum class Kind {
        io,         // a read of the file failed: `error` holds errno
        malformed,  // a record is cut short, lies outside the file or has no signature
        mismatch,   // a local header disagrees with the central directory
    };
    Kind kind = Kind::malformed;
    int error = 0;
};
template <typename T>
using ZipRead = std::expected<T, ZipFault>;

// Where the central directory is, from the end record (and the ZIP64 end record it points to).
struct ZipEnd {
    std::uint64_t entries = 0;
    std::uint64_t directory_size = 0;
    std::uint64_t directory_offset = 0;
    std::uint64_t file_size = 0;
};

// The last end record of the final 65,557 bytes whose comment fits in the file, followed to the
// ZIP64 end record when its locator stands before it.
ZipRead<ZipEnd> find_zip_end(int fd);

struct ZipDirectoryEntry {
    std::string name;  // the stored bytes
    std::uint16_t made_by = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    std::uint64_t local_offset = 0;
    std::uint32_t external_attributes = 0;
    std::vector<std::uint16_t> extra_ids;
};

// The directory's `end.entries` records as stored, each 32-bit size or offset that is all ones
// taken from the entry's ZIP64 field. Read in pieces: nothing is allocated for the directory as a
// whole, so the size it claims does not matter.
ZipRead<std::vector<ZipDirectoryEntry>> read_zip_directory(int fd, const ZipEnd& end);

// The entry's local header must carry the same name, method, encryption flag and sizes. With a
// data descriptor (flag bit 3) a local size may also be zero, the descriptor giving it.
ZipRead<void> check_local_header(int fd, const ZipDirectoryEntry& entry);

}  // namespace wordmere::modules
