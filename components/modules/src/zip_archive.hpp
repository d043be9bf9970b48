#pragma once

// The two halves of reading a package archive. Our own: the end record found from the end of
// the file and the central directory walked as stored (name bytes, extra field ids, host system,
// attributes), since the ZIP library substitutes names and hides some extra fields. The
// library's: inflating one entry by its central-directory position, with its CRC-32 checked.

#include <zip.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "wordmere/model/error.hpp"
#include "wordmere/modules/package.hpp"
#include "wordmere/modules/zip_directory.hpp"

namespace wordmere::modules::detail {

using model::AppError;

struct EndRecord {
    std::uint16_t total_entries = 0;
    std::uint32_t directory_size = 0;
    std::uint32_t directory_offset = 0;
    std::uint64_t file_size = 0;
};

// The length check, then the end record of the last 65,557 bytes and its fields; no other end
// record may parse (`check_single_end`).
Result<EndRecord> check_zip_end_record(int fd);

struct CentralEntry : ZipDirectoryEntry {
    // The Unix mode its attributes give; an entry without one counts as a plain file.
    std::uint32_t mode() const;
    bool executable() const { return (mode() & 0111) != 0; }
    bool encrypted() const { return (flags & 1) != 0; }
};

// The stored central directory; a record that does not fit is the ZIP error.
Result<std::vector<CentralEntry>> read_central_directory(int fd, const EndRecord& end);

AppError zip_error_to_app_error();
// A read that failed inside an entry: a failure of the file is the disk's, a CRC mismatch or
// data the inflater refuses the archive's.
AppError zip_read_error(zip_file_t* file);
// A fault of our own reading of the directory and the local headers.
AppError zip_fault_to_app_error(const ZipFault& fault);

class ZipEntryStream {
  public:
    explicit ZipEntryStream(zip_file_t* file) : file_(file) {}
    // Bytes read (0 at the end); a failure of the reader is a read failure.
    Result<std::size_t> read(std::span<char> into);

  private:
    struct Close {
        void operator()(zip_file_t* f) const { zip_fclose(f); }
    };
    std::unique_ptr<zip_file_t, Close> file_;
};

// The ZIP library over our open descriptor (read with pread, so the descriptor's position is
// never used).
class ZipReader {
  public:
    static Result<ZipReader> open(int fd, std::uint64_t size);
    std::uint64_t count() const;
    // Whether the library lists exactly the entries our reading found (see zip_agreement.hpp).
    bool lists(const std::vector<CentralEntry>& entries) const;
    std::optional<std::uint64_t> locate(const std::string& name) const;
    Result<ZipEntryStream> open_entry(std::uint64_t index) const;

  private:
    struct Close {
        void operator()(zip_t* z) const { zip_discard(z); }
    };
    std::unique_ptr<zip_t, Close> zip_;
};

// Reads `next` to its end through SHA-256; more than `limit` bytes stop it with "module_oversize"
// "Размер модуля превышен".
using PieceReader = std::function<Result<std::size_t>(std::span<char>)>;
Result<StreamDigest> sha256_stream_limited(const PieceReader& next, std::uint64_t limit);
Result<StreamDigest> sha256_fd_limited(int fd, std::uint64_t limit);

// Opens a file for reading without following a final link or blocking on a FIFO, and proves it
// a regular file on the open descriptor.
Result<base::UniqueFd> open_regular_file(const std::filesystem::path& path);

// The archive read by both verification and extraction: end record, library and central
// directory agree on the entry count, else "ZIP содержит повторяющиеся записи"; the library lists
// the entries of our reading, and each entry's local header agrees with its central record, else
// the ZIP error.
struct OpenedArchive {
    EndRecord end;
    ZipReader reader;
    std::vector<CentralEntry> entries;
};
Result<OpenedArchive> open_package_archive(int fd);

// The entry test of every entry against the manifest's files, payload hashed once.
Result<void> check_package_entries(const OpenedArchive& archive,
                                   const std::vector<contracts::ModuleFile>& files);

}  // namespace wordmere::modules::detail
