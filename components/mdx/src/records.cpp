// Record ranges, reading and copying records, and the iterators.

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "wordmere/mdx/records.hpp"

namespace wordmere::mdx {

// Turns a key's position into a byte range of the decompressed record data, then decodes,
// materializes or copies that range. A record's end is not stored with its key: it is the start of
// the next key's record, which may mean loading the following key block. Ranges are mapped to
// record blocks by searching the summaries in the file's layout, and a range that crosses blocks
// is handled slice by slice. The iterators keep a block reference and two indices between calls,
// and stop for good at the end or at the first failure. The descriptor writer makes one system
// call and may report a short count, so the copying code has to loop.
std::expected<std::size_t, std::error_code> FdRecordWriter::write(std::span<const std::byte> data) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    return static_cast<std::size_t>(n);
}

// The caller must pass the loaded block that belongs to block_index, since the ordinal comes from
// the summary and the key from the block. The end is not compared with the total size here;
// check_record_range does that.
MdictResult<RecordDescriptor> record_descriptor_for_entry(MdictFile& file, const KeyBlock& block,
                                                          std::uint64_t block_index,
                                                          std::uint64_t entry_index) {
    const auto& summaries = file.layout.key_blocks;
    if (block_index >= summaries.size())
        return fail(MdictError::invalid("key block index out of range"));
    RecordDescriptor d;
    // In a block whose first ordinal is 10, entry 3 gets ordinal 13.
    if (__builtin_add_overflow(summaries[block_index].first_ordinal, entry_index, &d.ordinal))
        return fail(MdictError::invalid("key ordinal overflow"));
    if (entry_index >= block.entries.size())
        return fail(MdictError::invalid("key entry index out of range"));
    const KeyEntry& entry = block.entries[entry_index];
    try {
        d.key = entry.key;
    } catch (const std::bad_alloc&) {
        return fail(MdictError::allocation_failed("record descriptor key", entry.key.size()));
    }
    d.start = entry.record_start;
    // The end comes from the next entry in this block, else from the first entry of the next
    // block, else from the total size. If the last block's records start at 0, 120 and 300 and the
    // total is 900, they end at 120, 300 and 900.
    if (entry_index + 1 < block.entries.size()) {
        d.end = block.entries[entry_index + 1].record_start;
    } else if (block_index + 1 < summaries.size()) {
        auto next = load_key_block(file, block_index + 1);
        if (!next) return fail(next.error());
        // Without an entry in the next block there is no start to use as this record's end, so the
        // search does not go on to a later block.
        if ((*next)->entries.empty()) return fail(MdictError::invalid("empty key block"));
        d.end = (*next)->entries.front().record_start;
    } else {
        d.end = file.layout.total_record_bytes;
    }
    // Equal values are allowed and mean an empty record. A smaller end would make later length
    // subtractions wrap.
    if (d.end < d.start)
        return fail(MdictError::invalid_message(
            fmt::format("record span decreases from {} to {}", d.start, d.end)));
    return d;
}

// Returns the length of the half-open range [start, end), which is 0 when both are equal. After
// success, start <= end <= total_record_bytes holds.
MdictResult<std::uint64_t> check_record_range(const MdictFile& file, RecordRange range) {
    if (range.end < range.start) return fail(MdictError::invalid("record range is inverted"));
    if (range.end > file.layout.total_record_bytes)
        return fail(MdictError::invalid("record range exceeds record data"));
    return range.end - range.start;
}

namespace {

// The record block covering offset o, by binary search over the summaries.
std::optional<std::uint64_t> find_record_block(const MdictFile& file, std::uint64_t o) {
    const auto& blocks = file.layout.record_blocks;
    std::uint64_t low = 0;
    std::uint64_t high = blocks.size();
    // The block, if there is one, lies in [low, high). With blocks covering [0, 400) and [400,
    // 900), offset 400 finds index 1 and offset 900 finds nothing. A block of size zero never
    // matches, because o < end fails there, and the search moves on to the right.
    while (low < high) {
        const std::uint64_t middle = low + (high - low) / 2;
        const auto& b = blocks[middle];
        std::uint64_t end = 0;
        if (__builtin_add_overflow(b.decompressed_offset, b.decompressed_size, &end))
            return std::nullopt;
        if (o < b.decompressed_offset)
            high = middle;
        else if (o < end)
            return middle;
        else
            low = middle + 1;
    }
    return std::nullopt;
}

// Hands each block's slice of [o, e) to `take` in order.
template <typename Take>
MdictStatus walk_record_blocks(MdictFile& file, std::uint64_t o, std::uint64_t e, Take&& take) {
    const auto& blocks = file.layout.record_blocks;
    // With blocks [0, 400) and [400, 900), the range [350, 450) gives the slices 350 to 400 and
    // 400 to 450. An empty range never calls take. A slice points into the block held for this
    // round only, so take must not keep it.
    while (o < e) {
        auto found = find_record_block(file, o);
        if (!found) return fail(MdictError::invalid("record offset not covered by record blocks"));
        auto block = load_record_block(file, *found);
        if (!block) return fail(block.error());
        const auto& summary = blocks[*found];
        if (o < summary.decompressed_offset)
            return fail(MdictError::invalid("record block offset underflow"));
        std::uint64_t block_end = 0;
        if (__builtin_add_overflow(summary.decompressed_offset, summary.decompressed_size,
                                   &block_end))
            return fail(MdictError::invalid("record block end overflow"));
        const std::uint64_t slice_end = std::min(block_end, e);
        // The summary states the decompressed size, but the loaded bytes are what gets read, so
        // the slice is checked against those before any pointer is formed.
        if (slice_end < o || slice_end - summary.decompressed_offset > (*block)->bytes.size())
            return fail(MdictError::invalid("record block slice is out of range"));
        const std::uint64_t from = o - summary.decompressed_offset;
        if (auto ok =
                take(std::span<const std::byte>((*block)->bytes.data() + from, slice_end - o));
            !ok)
            return ok;
        // The search returns a block that ends after o, so the slice is not empty. This check
        // keeps the loop from running forever should that stop being true.
        if (slice_end <= o) return fail(MdictError::invalid("record traversal made no progress"));
        o = slice_end;
    }
    return {};
}

}  // namespace

MdictResult<Bytes> materialize_record_range(MdictFile& file, RecordRange range) {
    auto length = check_record_range(file, range);
    if (!length) return fail(length.error());
    // The limit is tested first, then the budget, and only then is the buffer allocated, so an
    // oversized range costs no memory.
    if (*length > file.limits.materialized_record_bytes)
        return fail(MdictError::limit_exceeded("materialized_record_bytes", *length,
                                               file.limits.materialized_record_bytes));
    auto reservation = file.budget->reserve(*length);
    if (!reservation) return fail(reservation.error());
    auto buffer = Bytes::allocate(*length, "materialized record");
    if (!buffer) return buffer;
    std::uint64_t filled = 0;
    auto walked = walk_record_blocks(
        file, range.start, range.end, [&](std::span<const std::byte> slice) -> MdictStatus {
            // The slices arrive in order without gaps and add up to the checked length, so filled
            // never passes the end of the buffer.
            std::memcpy(buffer->data() + filled, slice.data(), slice.size());
            filled += slice.size();
            return {};
        });
    if (!walked) return fail(walked.error());
    return buffer;
}

// Works only when the layout has a record encoding. The result owns its key and text, so it does
// not depend on the block the text was decoded from.
MdictResult<MdxRecord> read_text_record(MdictFile& file, const RecordDescriptor& descriptor) {
    if (descriptor.end < descriptor.start)
        return fail(MdictError::invalid("record range is inverted"));
    if (!file.layout.record_encoding)
        return fail(MdictError::invalid("container records are not text"));
    const TextEncoding encoding = *file.layout.record_encoding;
    const std::uint64_t n = descriptor.end - descriptor.start;
    const std::uint64_t limit = file.limits.materialized_record_bytes;
    if (n > limit) return fail(MdictError::limit_exceeded("materialized_record_bytes", n, limit));
    // Decoding can make text larger, so its upper bound is held to the same limit as the raw
    // bytes. The budget is charged for both together, since a copied record and its decoded text
    // exist at the same time.
    auto d = max_decoded_text_bytes(encoding, n);
    if (!d) return fail(d.error());
    if (*d > limit) return fail(MdictError::limit_exceeded("materialized_record_bytes", *d, limit));
    std::uint64_t working = 0;
    if (__builtin_add_overflow(n, *d, &working))
        return fail(MdictError::invalid("decoded record working size overflow"));
    auto reservation = file.budget->reserve(working);
    if (!reservation) return fail(reservation.error());

    MdxRecord record;
    MdictResult<std::string> text = std::string();
    // A record inside one block is decoded from the block itself: the same bytes a materialised
    // copy would hold, without making the copy.
    std::optional<std::uint64_t> single;
    // An empty record may start at the very end of the data, where no block covers it, so it takes
    // the other path. A range past the end does too, and check_record_range reports it there.
    if (n > 0 && descriptor.end <= file.layout.total_record_bytes) {
        single = find_record_block(file, descriptor.start);
        if (single) {
            const auto& b = file.layout.record_blocks[*single];
            // The record starts inside the block, so the subtraction cannot wrap. For block [400,
            // 900), a record ending at 900 gives 500 <= 500 and is decoded in place; one ending at
            // 901 is materialized.
            if (descriptor.end - b.decompressed_offset > b.decompressed_size) single.reset();
        }
    }
    if (single) {
        auto block = load_record_block(file, *single);
        if (!block) return fail(block.error());
        const std::uint64_t from =
            descriptor.start - file.layout.record_blocks[*single].decompressed_offset;
        if (from + n > (*block)->bytes.size())
            return fail(MdictError::invalid("record block slice is out of range"));
        text = decode_text(encoding, std::span((*block)->bytes.data() + from, n), "mdx record");
    } else {
        auto bytes = materialize_record_range(file, {descriptor.start, descriptor.end});
        if (!bytes) return fail(bytes.error());
        text = decode_text(encoding, bytes->span(), "mdx record");
    }
    if (!text) return fail(text.error());
    std::size_t keep = text->size();
    // Only NUL characters at the end are dropped; those inside the text stay. Text made of nothing
    // else becomes empty.
    while (keep > 0 && (*text)[keep - 1] == '\0')
        --keep;
    text->resize(keep);
    try {
        record.key = descriptor.key;
    } catch (const std::bad_alloc&) {
        return fail(MdictError::allocation_failed("record descriptor key", descriptor.key.size()));
    }
    record.ordinal = descriptor.ordinal;
    record.text = std::move(*text);
    return record;
}

// Returns the number of bytes written, which is the whole length. Data goes out slice by slice
// without a full copy, so after a failure the writer may already have received the first part.
MdictResult<std::uint64_t> copy_record_to(MdictFile& file, RecordRange range,
                                          RecordWriter& writer) {
    auto length = check_record_range(file, range);
    if (!length) return fail(length.error());
    if (*length == 0) return 0;
    auto walked = walk_record_blocks(
        file, range.start, range.end, [&](std::span<const std::byte> slice) -> MdictStatus {
            while (!slice.empty()) {
                auto n = writer.write(slice);
                if (!n) {
                    // An interrupted write consumed nothing, so the same slice is offered again.
                    if (n.error() == std::errc::interrupted) continue;
                    return fail(MdictError::io_from_errno(n.error().value()));
                }
                // A count of zero would repeat the loop without end, and one larger than the slice
                // would break the precondition of subspan.
                if (*n == 0 || *n > slice.size())
                    return fail(
                        MdictError::io(IoKind::WriteZero, 0, "failed to write whole buffer"));
                // A short write is normal: if 60 of 100 bytes were taken, the remaining 40 go to
                // the next call.
                slice = slice.subspan(*n);
            }
            return {};
        });
    if (!walked) return fail(walked.error());
    return *length;
}

// An ordinal that finds no entry gives an empty optional, not an error. The range is checked
// before the handle is built, so the length stored in it is already validated.
MdictResult<std::optional<RecordHandle>> open_record_for_key(const SharedMdictFile& file,
                                                             std::uint64_t ordinal) {
    auto location = find_key_entry(*file, ordinal);
    if (!location) return fail(location.error());
    if (!*location) return std::optional<RecordHandle>{};
    auto d = record_descriptor_for_entry(*file, *(*location)->block, (*location)->block_index,
                                         (*location)->entry_index);
    if (!d) return fail(d.error());
    auto length = check_record_range(*file, {d->start, d->end});
    if (!length) return fail(length.error());
    return std::optional<RecordHandle>(
        RecordHandle{std::move(d->key), d->ordinal, file, d->start, d->end, *length});
}

namespace {

// Moves to the next entry across blocks; false at the end.
MdictResult<bool> advance(MdictFile& file, std::uint64_t& block_index, std::uint64_t& entry_index,
                          KeyBlockRef& block) {
    const std::uint64_t blocks = file.layout.key_blocks.size();
    while (block_index < blocks) {
        // No held block means that block_index is still to be loaded and starts at entry 0. Blocks
        // without entries are passed over by the same loop, and on success the indices name an
        // existing entry.
        if (!block) {
            auto loaded = load_key_block(file, block_index);
            if (!loaded) return fail(loaded.error());
            block = std::move(*loaded);
            entry_index = 0;
        }
        if (entry_index < block->entries.size()) return true;
        block.reset();
        ++block_index;
    }
    return false;
}

// An iterator's step to its next entry: false at the end. The iterator ends there, or at the
// first failure, and every later step answers the end.
MdictResult<bool> step(MdictFile& file, std::uint64_t& block_index, std::uint64_t& entry_index,
                       KeyBlockRef& block, bool& ended) {
    if (ended) return false;
    auto more = advance(file, block_index, entry_index, block);
    // A failure counts as the end as well, so a caller that goes on after an error gets the end
    // instead of the same failing load.
    if (!more || !*more) ended = true;
    return more;
}

}  // namespace

MdictResult<std::optional<PhysicalKey>> PhysicalKeyIter::next() {
    auto more = step(*file_, block_index_, entry_index_, block_, ended_);
    if (!more) return fail(more.error());
    if (!*more) return std::optional<PhysicalKey>{};
    PhysicalKey out;
    if (__builtin_add_overflow(file_->layout.key_blocks[block_index_].first_ordinal, entry_index_,
                               &out.ordinal)) {
        ended_ = true;
        return fail(MdictError::invalid("key ordinal overflow"));
    }
    const std::string& key = block_->entries[entry_index_].key;
    try {
        out.key = key;
    } catch (const std::bad_alloc&) {
        ended_ = true;
        return fail(MdictError::allocation_failed("iterated physical key", key.size()));
    }
    // The position moves only after the key is copied; the next call's step then crosses into the
    // next block if this was the last entry.
    ++entry_index_;
    return std::optional<PhysicalKey>(std::move(out));
}

MdictResult<std::optional<RecordDescriptor>> KeyEntryIter::next() {
    auto more = step(*file_, block_index_, entry_index_, block_, ended_);
    if (!more) return fail(more.error());
    if (!*more) return std::optional<RecordDescriptor>{};
    // For a block's last entry the block is handed over first, so the descriptor's look at the
    // next block leaves that one in the cache for the following step.
    KeyBlockRef current = block_;
    // The position is saved because the members move on before the descriptor is built, which
    // needs the old values.
    const std::uint64_t index = block_index_;
    const std::uint64_t entry = entry_index_;
    if (entry + 1 >= current->entries.size()) {
        block_.reset();
        ++block_index_;
        entry_index_ = 0;
    } else {
        ++entry_index_;
    }
    auto d = record_descriptor_for_entry(*file_, *current, index, entry);
    if (!d) {
        // The members already point past the failed entry, so without this flag a later call would
        // silently skip it.
        ended_ = true;
        return fail(d.error());
    }
    return std::optional<RecordDescriptor>(std::move(*d));
}

// Passes on each descriptor from keys_ with its text decoded. A decoding failure ends this
// iterator through its own flag, even though keys_ itself could still continue.
MdictResult<std::optional<MdxRecord>> MdxEntryIter::next() {
    if (ended_) return std::optional<MdxRecord>{};
    auto d = keys_.next();
    if (!d) {
        ended_ = true;
        return fail(d.error());
    }
    if (!*d) {
        ended_ = true;
        return std::optional<MdxRecord>{};
    }
    auto record = read_text_record(*file_, **d);
    if (!record) {
        ended_ = true;
        return fail(record.error());
    }
    return std::optional<MdxRecord>(std::move(*record));
}

}  // namespace wordmere::mdx
