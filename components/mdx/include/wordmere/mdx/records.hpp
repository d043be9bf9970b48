#pragma once

// Records of keys: their ranges, reading them as bytes or text, copying them to a writer, and the
// iterators over all keys and entries of a file.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "wordmere/mdx/keys.hpp"

namespace wordmere::mdx {

struct RecordDescriptor {
    std::string key;
    std::uint64_t ordinal = 0;
    std::uint64_t start = 0;  // inclusive
    std::uint64_t end = 0;    // exclusive
};

struct MdxRecord {
    std::string key;
    std::uint64_t ordinal = 0;
    std::string text;  // trailing NUL characters removed
};

struct RecordRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

// A byte sink for copy_record_to. `write` takes some of `data` and says how much, or fails with a
// system error; std::errc::interrupted is retried.
class RecordWriter {
  public:
    virtual ~RecordWriter() = default;
    virtual std::expected<std::size_t, std::error_code> write(std::span<const std::byte> data) = 0;
};

// Writes to a file descriptor (for example standard output).
class FdRecordWriter final : public RecordWriter {
  public:
    explicit FdRecordWriter(int fd) : fd_(fd) {}
    std::expected<std::size_t, std::error_code> write(std::span<const std::byte> data) override;

  private:
    int fd_;
};

MdictResult<RecordDescriptor> record_descriptor_for_entry(MdictFile& file, const KeyBlock& block,
                                                          std::uint64_t block_index,
                                                          std::uint64_t entry_index);
MdictResult<std::uint64_t> check_record_range(const MdictFile& file, RecordRange range);
MdictResult<Bytes> materialize_record_range(MdictFile& file, RecordRange range);
MdictResult<MdxRecord> read_text_record(MdictFile& file, const RecordDescriptor& descriptor);
MdictResult<std::uint64_t> copy_record_to(MdictFile& file, RecordRange range, RecordWriter& writer);

// An open record of a shared file; keeps the file open.
struct RecordHandle {
    std::string key;
    std::uint64_t ordinal = 0;
    SharedMdictFile file;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t length = 0;

    MdictResult<std::uint64_t> copy_to(RecordWriter& writer) const {
        return copy_record_to(*file, {start, end}, writer);
    }
};

MdictResult<std::optional<RecordHandle>> open_record_for_key(const SharedMdictFile& file,
                                                             std::uint64_t ordinal);

struct PhysicalKey {
    std::string key;
    std::uint64_t ordinal = 0;
};

// Keys in ordinal order. After the end or a failure it returns the end (nothing) for good.
class PhysicalKeyIter {
  public:
    explicit PhysicalKeyIter(MdictFile& file) : file_(&file) {}
    MdictResult<std::optional<PhysicalKey>> next();

  private:
    MdictFile* file_;
    std::uint64_t block_index_ = 0;
    std::uint64_t entry_index_ = 0;
    KeyBlockRef block_;
    bool ended_ = false;
};

// Record descriptors in ordinal order.
class KeyEntryIter {
  public:
    explicit KeyEntryIter(MdictFile& file) : file_(&file) {}
    MdictResult<std::optional<RecordDescriptor>> next();

  private:
    MdictFile* file_;
    std::uint64_t block_index_ = 0;
    std::uint64_t entry_index_ = 0;
    KeyBlockRef block_;
    bool ended_ = false;
};

// Every entry of an .mdx as text.
class MdxEntryIter {
  public:
    explicit MdxEntryIter(MdictFile& file) : file_(&file), keys_(file) {}
    MdictResult<std::optional<MdxRecord>> next();

  private:
    MdictFile* file_;
    KeyEntryIter keys_;
    bool ended_ = false;
};

inline MdictResult<std::optional<PhysicalKey>> physical_key_iter_next(PhysicalKeyIter& it) {
    return it.next();
}
inline MdictResult<std::optional<MdxRecord>> entry_iter_next(MdxEntryIter& it) {
    return it.next();
}

}  // namespace wordmere::mdx
