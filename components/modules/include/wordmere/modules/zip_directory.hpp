#pragma once

// The stored central directory of a ZIP file and the local header of each entry, read with our
// own code. The ZIP library trusts the central directory alone, while other readers take the local
// headers; an archive whose two records of one entry disagree reads as two archives, so both the
// module packages and the import sources refuse it, and so is one whose entries share their stored
// bytes: each would expand the same data again. So is a file in which more than one end record
// parses: the ZIP library takes the first it can read from the front of the file's tail, we take
// the last, and each would read another directory. Each caller maps a fault to its own code.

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
        overlap,    // two entries' stored ranges share bytes
        ambiguous,  // more than one end record parses: readers could take different directories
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
    std::uint64_t record_offset = 0;  // where the (classic) end record stands
};

// The last end record of the final 65,557 bytes whose comment fits in the file, followed to the
// ZIP64 end record when its locator stands before it; no other may parse (`check_single_end`).
ZipRead<ZipEnd> find_zip_end(int fd);

// Refuses, as `ambiguous`, a file in which an end record besides the one at `taken` parses in
// the last 65,577 bytes (the longest comment, the record and a ZIP64 locator before it): the ZIP
// library reads the file's tail that far, and finds end records a little further from the end
// than the 65,557 bytes ours is taken from. An end record parses when its comment fits in the
// file and it names, directly or through its ZIP64 record, a directory of at least one entry
// that lies before it and opens with a central record's signature. An empty directory elsewhere
// is left to the count each caller compares.
ZipRead<void> check_single_end(int fd, std::uint64_t taken);

struct ZipDirectoryEntry {
    std::string name;  // the stored bytes
    std::uint16_t made_by = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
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

// The bytes an entry takes in the file: its local header, name, extra field and stored data (a
// data descriptor after the data is left out), as [begin, end).
struct ZipStoredRange {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

// The entry's local header must carry the same name, method, encryption flag and sizes. With a
// data descriptor (flag bit 3) a local size may also be zero, the descriptor giving it. Answers
// the entry's stored range; a range that does not fit in 64 bits is malformed.
ZipRead<ZipStoredRange> check_local_header(int fd, const ZipDirectoryEntry& entry);

// No two ranges may share a byte: an archive whose entries overlap holds less data than its
// directory claims to, however true each local header is.
ZipRead<void> check_disjoint(std::vector<ZipStoredRange> ranges);

// Both checks over a whole directory (entries of `ZipDirectoryEntry` or a type derived from it):
// every entry's local header, then their ranges.
template <typename Entries>
ZipRead<void> check_stored_entries(int fd, const Entries& entries) {
    std::vector<ZipStoredRange> ranges;
    ranges.reserve(std::size(entries));
    for (const ZipDirectoryEntry& entry : entries) {
        auto range = check_local_header(fd, entry);
        if (!range) return std::unexpected(range.error());
        ranges.push_back(*range);
    }
    return check_disjoint(std::move(ranges));
}

}  // namespace wordmere::modules
