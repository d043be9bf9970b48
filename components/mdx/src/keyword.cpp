// Keyword sections of versions 1 and 2: section header, key index, key block contents.

#include <fmt/format.h>

#include "cursor.hpp"
#include "endian.hpp"
#include "wordmere/mdx/sections.hpp"

namespace wordmere::mdx {

namespace {

using detail::Cursor;

// Holds the header of either version. The 32-bit fields of version 1 are widened, so the later
// checks can be shared.
struct KeywordHeader {
    std::uint64_t blocks = 0;
    std::uint64_t entries = 0;
    std::uint64_t index_length = 0;  // decompressed (v2) or plain (v1)
    std::uint64_t index_stored = 0;  // stored block length (v2); the plain length in v1
    std::uint64_t key_blocks_length = 0;
};

// The checks shared by both versions before the key index is read.
MdictStatus check_index_size(const KeywordHeader& h, std::uint64_t k,
                             const MdictOpenOptions& options) {
    // parse_key_index refuses a block with no entries, so more blocks than entries can never be
    // valid.
    if (h.entries < h.blocks)
        return fail(MdictError::invalid_message(
            fmt::format("keyword block count {} exceeds entry count {}", h.blocks, h.entries)));
    // `k` is the size of one index record whose two keys are empty. The test uses header numbers
    // alone, so an absurd block count is refused before the index is read.
    std::uint64_t minimum = 0;
    if (__builtin_mul_overflow(h.blocks, k, &minimum))
        return fail(MdictError::invalid("minimum keyword index length overflow"));
    if (h.index_length < minimum)
        return fail(MdictError::invalid_message(fmt::format(
            "keyword index length {} cannot contain {} blocks", h.index_length, h.blocks)));
    std::uint64_t metadata = 0;
    // The budget counts 88 bytes of metadata for each block. Once this product is known to fit,
    // the unchecked `blocks * 88` in later steps cannot wrap.
    if (__builtin_mul_overflow(h.blocks, 88, &metadata))
        return fail(MdictError::invalid("keyword block metadata size overflow"));
    if (metadata > options.block_metadata_bytes)
        return fail(MdictError::limit_exceeded("keyword_block_metadata_bytes", metadata,
                                               options.block_metadata_bytes));
    return {};
}

// Positions in the source where the three parts after the section header begin. Each one is also
// the end of the part before it.
struct KeywordOffsets {
    std::uint64_t index = 0;
    std::uint64_t blocks = 0;
    std::uint64_t record_section = 0;
};

MdictResult<KeywordOffsets> keyword_offsets(std::uint64_t section_offset, std::uint64_t header_size,
                                            std::uint64_t index_stored,
                                            std::uint64_t key_blocks_length) {
    KeywordOffsets o;
    // The parts lie back to back. A section at 1000 with a 16-byte header, a 200-byte index and
    // 5000 bytes of key blocks gives 1016, 1216 and 6216.
    if (__builtin_add_overflow(section_offset, header_size, &o.index))
        return fail(MdictError::invalid("keyword index offset overflow"));
    if (__builtin_add_overflow(o.index, index_stored, &o.blocks))
        return fail(MdictError::invalid("keyword blocks offset overflow"));
    if (__builtin_add_overflow(o.blocks, key_blocks_length, &o.record_section))
        return fail(MdictError::invalid("record section offset overflow"));
    return o;
}

std::uint64_t available_from(const MdictSource& source, std::uint64_t offset) {
    // Used for truncation messages, where the offset may already lie past the end. It then gives 0
    // instead of an unsigned wrap.
    return offset < source.length() ? source.length() - offset : 0;
}

// Steps shared by both versions after the index has been parsed.
MdictResult<KeywordSection> finish_section(std::vector<KeyBlockSummary> blocks,
                                           const KeywordHeader& h, const KeywordOffsets& o,
                                           std::uint64_t section_offset, std::uint64_t header_size,
                                           std::uint64_t metadata_bytes,
                                           const MdictSource& source) {
    // The header's totals are not taken on trust: both are summed again from the parsed blocks and
    // must match exactly.
    std::uint64_t entries = 0;
    std::uint64_t stored = 0;
    for (const auto& b : blocks)
        if (__builtin_add_overflow(entries, b.entry_count, &entries))
            return fail(MdictError::invalid("keyword entry count overflow"));
    // Ordinals were handed out without gaps from 0, so this match means that every ordinal below
    // the entry count belongs to some block. The search in find_key_entry depends on that.
    if (entries != h.entries)
        return fail(MdictError::invalid_message(
            fmt::format("keyword entry count mismatch: header={}, summed={}", h.entries, entries)));
    for (const auto& b : blocks)
        if (__builtin_add_overflow(stored, b.compressed_size, &stored))
            return fail(MdictError::invalid("keyword blocks length overflow"));
    // With equal totals the last key block ends exactly where the record section starts, since
    // both are counted from the same offset.
    if (stored != h.key_blocks_length)
        return fail(MdictError::invalid_message(fmt::format(
            "keyword blocks length mismatch: header={}, summed={}", h.key_blocks_length, stored)));
    for (const auto& b : blocks) {
        std::uint64_t end = 0;
        if (__builtin_add_overflow(b.file_offset, b.compressed_size, &end))
            return fail(MdictError::invalid("source range overflow"));
        // Checked for each block, so the error can name the size of the block that does not fit
        // and the bytes left for it.
        if (end > source.length())
            return fail(MdictError::truncated("keyword block", b.compressed_size,
                                              available_from(source, b.file_offset)));
    }
    KeywordSection s;
    blocks.shrink_to_fit();
    s.key_blocks = std::move(blocks);
    s.entry_count = h.entries;
    s.record_section_offset = o.record_section;
    s.metadata_bytes = metadata_bytes;
    // Each range is an offset followed by a length, and together the three cover the section
    // without gaps.
    s.section_header = {section_offset, header_size};
    s.key_index = {o.index, h.index_stored};
    s.key_blocks_range = {o.blocks, h.key_blocks_length};
    return s;
}

MdictResult<std::uint64_t> metadata_estimate(std::uint64_t blocks, TextEncoding encoding,
                                             std::uint64_t index_length) {
    // The index length serves as an upper bound for the text of all the keys in it, so the
    // estimate can be made and reserved before a single key is parsed.
    auto text = max_decoded_text_bytes(encoding, index_length);
    if (!text) return fail(text.error());
    std::uint64_t estimate = 0;
    // The product needs no check of its own because check_index_size has already refused block
    // counts for which it overflows.
    if (__builtin_add_overflow(blocks * 88, *text, &estimate))
        return fail(MdictError::invalid("keyword metadata size overflow"));
    return estimate;
}

// Both key index versions share their checks; `v2` selects the field widths and terminators.
MdictResult<std::vector<KeyBlockSummary>> parse_key_index(std::span<const std::byte> index,
                                                          std::uint64_t blocks,
                                                          const KeyIndexForm& form,
                                                          const MdictOpenOptions& limits, bool v2) {
    const bool utf16 = form.key_encoding == TextEncoding::Utf16Le;
    // Zero terminators after the index keys exist in the non-compact version 2 form alone. Reading
    // them in another form would shift every later field.
    const bool terminators = v2 && !form.compact;
    // Smallest record: version 1 has a 4-byte count, two 1-byte key sizes and two 4-byte block
    // sizes, 14 in all. Compact version 2 has 8 + 2*2 + 2*8 = 28. Two terminators add 2 bytes, or
    // 4 in UTF-16, giving 30 or 32. The section readers pass the same numbers to check_index_size.
    const std::uint64_t k = !v2 ? 14 : form.compact ? 28 : utf16 ? 32 : 30;
    std::uint64_t minimum = 0;
    if (__builtin_mul_overflow(blocks, k, &minimum))
        return fail(MdictError::invalid("minimum keyword index length overflow"));
    // Repeated against the bytes actually present, which also bounds the reservation below by the
    // size of the index.
    if (index.size() < minimum)
        return fail(MdictError::invalid_message(
            fmt::format("keyword index has {} bytes but {} blocks require at least {}",
                        index.size(), blocks, minimum)));
    std::vector<KeyBlockSummary> out;
    try {
        out.reserve(blocks);
    } catch (const std::bad_alloc&) {
        return fail(MdictError::allocation_failed("keyword block metadata", blocks * 88));
    }
    const int count_width = v2 ? 8 : 4;
    const int size_width = v2 ? 2 : 1;
    const int block_size_width = v2 ? 8 : 4;
    // Key sizes in the index count code units, not bytes, so they are multiplied by this before
    // bytes are taken.
    const std::uint64_t unit = utf16 ? 2 : 1;
    // An entry inside a key block is at least a record start and the terminator of an empty key: 5
    // bytes in version 1 with a one-byte encoding, 10 in version 2 with UTF-16.
    const std::uint64_t smallest_entry = (v2 ? 8 : 4) + (utf16 ? 2 : 1);
    Cursor cursor(index);
    // The index stores no positions. Offsets and ordinals are running sums, so the order of the
    // records in the index defines where each block lies and which entries it holds.
    std::uint64_t file_offset = form.key_blocks_offset;
    std::uint64_t ordinal = 0;

    // Reads one key and leaves the cursor on the next field. It must be called in stored order,
    // first key and then last key, because both calls advance the same cursor.
    auto read_key = [&](std::string_view size_label, std::string_view key_label,
                        std::string_view terminator_label,
                        std::string_view terminator_message) -> MdictResult<std::string> {
        // Version 1 reports a missing size byte on the key's own label.
        auto size = cursor.number(size_width, v2 ? size_label : key_label);
        if (!size) return fail(size.error());
        // The size does not include a terminator. A size of 5 in UTF-16 takes 10 bytes here, and
        // the 2 terminator bytes are taken separately below.
        auto bytes = cursor.take(*size * unit, key_label);
        if (!bytes) return fail(bytes.error());
        auto text = decode_text(form.key_encoding, *bytes, key_label);
        if (!text) return fail(text.error());
        if (terminators) {
            auto zero = cursor.take(unit, terminator_label);
            if (!zero) return fail(zero.error());
            // Both bytes of a UTF-16 terminator must be zero. Any other value shows that the size
            // and the text disagree.
            for (std::byte b : *zero)
                if (b != std::byte{0}) return fail(MdictError::invalid(terminator_message));
        }
        return text;
    };

    for (std::uint64_t i = 0; i < blocks; ++i) {
        KeyBlockSummary s;
        // Fields are read strictly in stored order: count, first key, last key, compressed size,
        // decompressed size. The checks follow once the whole record has been read.
        auto count = cursor.number(count_width, "keyword block entry count");
        if (!count) return fail(count.error());
        auto first = read_key("keyword block first key size", "keyword block first key",
                              "keyword block first key terminator",
                              "invalid keyword block first-key terminator");
        if (!first) return fail(first.error());
        auto last = read_key("keyword block last key size", "keyword block last key",
                             "keyword block last key terminator",
                             "invalid keyword block last-key terminator");
        if (!last) return fail(last.error());
        auto compressed = cursor.number(block_size_width, "keyword block compressed size");
        if (!compressed) return fail(compressed.error());
        auto decompressed = cursor.number(block_size_width, "keyword block decompressed size");
        if (!decompressed) return fail(decompressed.error());

        // Later code takes the first and last entry of a decoded block, so a block without entries
        // is refused here.
        if (*count == 0)
            return fail(
                MdictError::invalid_message("keyword blocks must contain at least one entry"));
        // These three limits are applied while only the index is in memory, before any key block
        // is read or buffers of the declared sizes are needed.
        if (*count > limits.keyword_block_entries)
            return fail(MdictError::limit_exceeded("keyword_block_entries", *count,
                                                   limits.keyword_block_entries));
        if (*compressed > limits.compressed_block_bytes)
            return fail(MdictError::limit_exceeded("keyword_block_compressed_bytes", *compressed,
                                                   limits.compressed_block_bytes));
        if (*decompressed > limits.decompressed_block_bytes)
            return fail(MdictError::limit_exceeded("keyword_block_decompressed_bytes",
                                                   *decompressed, limits.decompressed_block_bytes));
        if (*compressed < 8)
            return fail(MdictError::invalid_message(
                fmt::format("keyword block is {} bytes; at least 8 are required", *compressed)));
        // Ties the entry count to the decompressed size. In version 2 with UTF-16, 100 entries
        // need at least 1000 bytes, so a block of 999 is refused. decode_key_block later reserves
        // room for this count.
        std::uint64_t least = 0;
        if (__builtin_mul_overflow(*count, smallest_entry, &least))
            return fail(MdictError::invalid("minimum keyword block size overflow"));
        if (least > *decompressed)
            return fail(MdictError::invalid_message(
                fmt::format("keyword block declares {} entries in {} decompressed bytes", *count,
                            *decompressed)));
        // Both sums are checked before the record is stored. With the offset at 1216, a block of
        // 300 stored bytes puts the next one at 1516.
        std::uint64_t next_offset = 0;
        if (__builtin_add_overflow(file_offset, *compressed, &next_offset))
            return fail(MdictError::invalid("keyword block offset overflow"));
        std::uint64_t next_ordinal = 0;
        if (__builtin_add_overflow(ordinal, *count, &next_ordinal))
            return fail(MdictError::invalid("keyword entry index overflow"));

        s.first_key = std::move(*first);
        s.last_key = std::move(*last);
        s.entry_count = *count;
        // The record gets the values from before this block was added; the running sums move on
        // after the push.
        s.first_ordinal = ordinal;
        s.file_offset = file_offset;
        s.compressed_size = *compressed;
        s.decompressed_size = *decompressed;
        out.push_back(std::move(s));
        file_offset = next_offset;
        ordinal = next_ordinal;
    }
    // The records must use up the index exactly. Bytes left over mean that the block count or the
    // form does not fit the data.
    if (cursor.left() != 0)
        return fail(MdictError::invalid_message(
            fmt::format("keyword index has {} trailing bytes", cursor.left())));
    return out;
}

MdictResult<std::vector<KeyEntry>> decode_key_block(std::span<const std::byte> content,
                                                    std::uint64_t expected,
                                                    std::uint64_t total_record_bytes,
                                                    TextEncoding encoding, int start_width) {
    // An entry is a big-endian record start followed by a terminated key. In version 1 with UTF-8,
    // the bytes 00 00 00 10 "cat" 00 give start 16 and key "cat", and the next entry begins 8
    // bytes later.
    std::vector<KeyEntry> entries;
    try {
        entries.reserve(expected);
    } catch (const std::bad_alloc&) {
        return fail(MdictError::allocation_failed("decoded key entries", expected * 32));
    }
    const bool utf16 = encoding == TextEncoding::Utf16Le;
    std::uint64_t pos = 0;
    const std::uint64_t size = content.size();
    for (;;) {
        // Succeeds when the data and the declared count run out together. If the data ends first,
        // entries are missing.
        if (pos == size) {
            if (entries.size() == expected) return entries;
            return fail(MdictError::invalid_message(
                fmt::format("key block entry count mismatch: expected {}, decoded {}", expected,
                            entries.size())));
        }
        // Tested before the next entry is read, so the list never grows past the room reserved for
        // it.
        if (entries.size() == expected)
            return fail(MdictError::invalid_message(
                fmt::format("key block contains data after its declared {} entries", expected)));
        if (size - pos < static_cast<std::uint64_t>(start_width))
            return fail(MdictError::truncated("key block record offset", start_width, size - pos));
        const std::uint64_t start = start_width == 8 ? detail::load_be64(content.data() + pos)
                                                     : detail::load_be32(content.data() + pos);
        pos += start_width;
        // A start equal to the total is accepted; one byte more is refused.
        if (start > total_record_bytes)
            return fail(MdictError::invalid_message(fmt::format(
                "record start {} exceeds total record bytes {}", start, total_record_bytes)));
        // Neighbouring keys may share a record start, so equal values pass. Order between blocks
        // is checked separately in load_key_block.
        if (!entries.empty() && start < entries.back().record_start)
            return fail(MdictError::invalid_message(
                fmt::format("record starts decrease inside key block from {} to {}",
                            entries.back().record_start, start)));
        auto text = find_terminated_text(utf16, content, pos, "key block entry key");
        if (!text) return fail(text.error());
        auto key = decode_text(encoding, text->text, "key block entry key");
        if (!key) return fail(key.error());
        entries.push_back({std::move(*key), start});
        // find_terminated_text reports where the following entry starts, so the terminator's width
        // does not have to be known here.
        pos = text->next;
    }
}

}  // namespace

MdictResult<std::vector<KeyBlockSummary>> parse_key_index_v1(std::span<const std::byte> index,
                                                             std::uint64_t blocks,
                                                             const KeyIndexForm& form,
                                                             const MdictOpenOptions& limits) {
    // Selects 1-byte key sizes, 4-byte counts and block sizes, and no terminators.
    return parse_key_index(index, blocks, form, limits, false);
}

MdictResult<std::vector<KeyBlockSummary>> parse_key_index_v2(std::span<const std::byte> index,
                                                             std::uint64_t blocks,
                                                             const KeyIndexForm& form,
                                                             const MdictOpenOptions& limits) {
    // Selects 2-byte key sizes and 8-byte counts and block sizes. Whether terminators follow the
    // keys depends on `form.compact`.
    return parse_key_index(index, blocks, form, limits, true);
}

void unscramble_key_index(std::span<std::byte> block) {
    // The first 8 bytes are left as they are, and the key is made from four of them, so a shorter
    // block has nothing to unscramble.
    if (block.size() < 8) return;
    // The key is RIPEMD-128 of the stored checksum bytes followed by the 32-bit value 0x3695 in
    // little-endian order.
    std::byte message[8] = {block[4],        block[5],        block[6],        block[7],
                            std::byte{0x95}, std::byte{0x36}, std::byte{0x00}, std::byte{0x00}};
    const auto key = ripemd128(message);
    // Each byte is combined with the stored byte before it. The first has none before it, so this
    // fixed value takes that place.
    std::uint8_t previous = 0x36;
    // Written as `i + 8 < size` to keep the addition on the small side. A block of exactly 8 bytes
    // runs the loop zero times.
    for (std::size_t i = 0; i + 8 < block.size(); ++i) {
        // The stored value is saved before it is overwritten, because the next step needs it and
        // not the decoded one.
        const auto stored = std::to_integer<std::uint8_t>(block[i + 8]);
        const auto swapped = static_cast<std::uint8_t>((stored >> 4) | (stored << 4));
        // For a first stored byte 0xA3 the halves swap to 0x3A; 0x3A ^ 0x36 ^ 0 gives 0x0C, which
        // is then combined with key[0]. The position counter wraps after 256 bytes and the key
        // repeats after 16.
        block[i + 8] =
            std::byte(swapped ^ previous ^ static_cast<std::uint8_t>(i & 0xFF) ^ key[i % 16]);
        previous = stored;
    }
}

MdictResult<std::vector<KeyEntry>> decode_key_block_v1(std::span<const std::byte> content,
                                                       std::uint64_t expected_entries,
                                                       std::uint64_t total_record_bytes,
                                                       TextEncoding key_encoding) {
    // Record starts take 4 bytes in version 1. The parameters are the same as in the version 2
    // function, so callers can use either through one pointer type.
    return decode_key_block(content, expected_entries, total_record_bytes, key_encoding, 4);
}

MdictResult<std::vector<KeyEntry>> decode_key_block_v2(std::span<const std::byte> content,
                                                       std::uint64_t expected_entries,
                                                       std::uint64_t total_record_bytes,
                                                       TextEncoding key_encoding) {
    // Record starts take 8 bytes in version 2; the rest of the entry format is shared.
    return decode_key_block(content, expected_entries, total_record_bytes, key_encoding, 8);
}

MdictResult<KeywordSection> read_keyword_section_v2(MdictSource& source, const MdictHeader& header,
                                                    TextEncoding key_encoding,
                                                    std::uint64_t section_offset,
                                                    const MdictOpenOptions& options,
                                                    MemoryBudget& budget) {
    // The header is five 8-byte numbers followed by a 4-byte checksum over those 40 bytes.
    // Throughout this function, budget is reserved before the buffer it covers is filled.
    auto header_reservation = budget.reserve(44);
    if (!header_reservation) return fail(header_reservation.error());
    auto raw = read_source_range(source, section_offset, 44, "keyword section header");
    if (!raw) return fail(raw.error());
    const std::byte* p = raw->data();
    const std::uint32_t computed = adler32(std::span<const std::byte>(p, 40));
    bool compact = false;
    // The byte order of the checksum tells the two index forms apart. For a computed 0x11223344,
    // stored bytes 11 22 33 44 mean the regular form and 44 33 22 11 the compact one. With no
    // match and verification off, the regular form is assumed.
    if (computed == detail::load_be32(p + 40)) {
        compact = false;
    } else if (computed == detail::load_le32(p + 40)) {
        compact = true;
    } else if (options.verify_checksums) {
        return fail(MdictError::checksum_mismatch("keyword section header",
                                                  detail::load_be32(p + 40), computed));
    }
    KeywordHeader h;
    h.blocks = detail::load_be64(p);
    h.entries = detail::load_be64(p + 8);
    h.index_length = detail::load_be64(p + 16);
    h.index_stored = detail::load_be64(p + 24);
    h.key_blocks_length = detail::load_be64(p + 32);
    // Both lengths come straight from the file, so they are limited before any buffer of that size
    // is reserved or read.
    if (h.index_length > options.key_index_bytes)
        return fail(MdictError::limit_exceeded("key_index_decompressed_bytes", h.index_length,
                                               options.key_index_bytes));
    if (h.index_stored > options.key_index_bytes)
        return fail(MdictError::limit_exceeded("key_index_compressed_bytes", h.index_stored,
                                               options.key_index_bytes));
    if (h.index_stored < 8)
        return fail(MdictError::invalid_message(fmt::format(
            "keyword index block is {} bytes; at least 8 are required", h.index_stored)));
    // Must agree with the `k` worked out in parse_key_index, which applies the same minimum again
    // to the decoded index.
    const std::uint64_t k = compact ? 28 : key_encoding == TextEncoding::Utf16Le ? 32 : 30;
    if (auto ok = check_index_size(h, k, options); !ok) return fail(ok.error());
    auto offsets = keyword_offsets(section_offset, 44, h.index_stored, h.key_blocks_length);
    if (!offsets) return fail(offsets.error());
    // The end of the index is also the start of the key blocks, so this comparison finds a cut-off
    // index. The next one does the same for the key blocks.
    if (source.length() < offsets->blocks)
        return fail(MdictError::truncated("keyword index block", h.index_stored,
                                          available_from(source, offsets->index)));
    if (source.length() < offsets->record_section)
        return fail(MdictError::truncated("keyword block section", h.key_blocks_length,
                                          available_from(source, offsets->blocks)));

    auto stored_reservation = budget.reserve(h.index_stored);
    if (!stored_reservation) return fail(stored_reservation.error());
    auto block = read_source_range(source, offsets->index, h.index_stored, "keyword index block");
    if (!block) return fail(block.error());
    // Has to happen before decode_block, because the scrambling was applied to the stored bytes.
    // Bit 2 of `encrypted` marks a scrambled index.
    if (header.encrypted & 2) unscramble_key_index(block->span());
    auto decoded_reservation = budget.reserve(h.index_length);
    if (!decoded_reservation) return fail(decoded_reservation.error());
    auto estimate = metadata_estimate(h.blocks, key_encoding, h.index_length);
    if (!estimate) return fail(estimate.error());
    // Covers the parsed summaries and their key text, which exist alongside the decoded index
    // while it is being parsed.
    auto estimate_reservation = budget.reserve(*estimate);
    if (!estimate_reservation) return fail(estimate_reservation.error());
    auto index = decode_block("keyword index block", block->span(), h.index_length, options,
                              options.verify_checksums);
    if (!index) return fail(index.error());
    // Passes on what the index bytes do not say themselves: the encoding, the form and the
    // position of the first key block.
    KeyIndexForm form{key_encoding, compact, offsets->blocks};
    auto blocks = parse_key_index_v2(index->span(), h.blocks, form, options);
    if (!blocks) return fail(blocks.error());
    auto section =
        finish_section(std::move(*blocks), h, *offsets, section_offset, 44, *estimate, source);
    // finish_section does not receive the form, so it is recorded here, and on success alone,
    // since a failed result has no section to write to.
    if (section) section->compact = compact;
    return section;
}

MdictResult<KeywordSection> read_keyword_section_v1(MdictSource& source, const MdictHeader& header,
                                                    TextEncoding key_encoding,
                                                    std::uint64_t section_offset,
                                                    const MdictOpenOptions& options,
                                                    MemoryBudget& budget) {
    // Refused before anything is read, because this path has no step that would unscramble the
    // index.
    if (header.encrypted & 2)
        return fail(MdictError::unsupported("encrypted MDict version 1 keyword sections"));
    // The version 1 header is four 4-byte numbers with no checksum, so verify_checksums has no
    // effect on it.
    auto header_reservation = budget.reserve(16);
    if (!header_reservation) return fail(header_reservation.error());
    auto raw = read_source_range(source, section_offset, 16, "keyword section header");
    if (!raw) return fail(raw.error());
    const std::byte* p = raw->data();
    KeywordHeader h;
    h.blocks = detail::load_be32(p);
    h.entries = detail::load_be32(p + 4);
    h.index_length = detail::load_be32(p + 8);
    // The index is stored plain in version 1, so both lengths are the same. finish_section uses
    // the stored length for the reported index range.
    h.index_stored = h.index_length;
    h.key_blocks_length = detail::load_be32(p + 12);
    if (h.index_length > options.key_index_bytes)
        return fail(
            MdictError::limit_exceeded("key_index_bytes", h.index_length, options.key_index_bytes));
    if (auto ok = check_index_size(h, 14, options); !ok) return fail(ok.error());
    auto offsets = keyword_offsets(section_offset, 16, h.index_length, h.key_blocks_length);
    if (!offsets) return fail(offsets.error());
    if (source.length() < offsets->blocks)
        return fail(MdictError::truncated("keyword index", h.index_length,
                                          available_from(source, offsets->index)));
    if (source.length() < offsets->record_section)
        return fail(MdictError::truncated("keyword block section", h.key_blocks_length,
                                          available_from(source, offsets->blocks)));
    auto index_reservation = budget.reserve(h.index_length);
    if (!index_reservation) return fail(index_reservation.error());
    // These bytes go to the parser as they are, with no decode_block step, so one reservation for
    // the index is enough.
    auto index = read_source_range(source, offsets->index, h.index_length, "keyword index");
    if (!index) return fail(index.error());
    auto estimate = metadata_estimate(h.blocks, key_encoding, h.index_length);
    if (!estimate) return fail(estimate.error());
    auto estimate_reservation = budget.reserve(*estimate);
    if (!estimate_reservation) return fail(estimate_reservation.error());
    // Version 1 has no compact form. The flag is false here, and parse_key_index ignores it for
    // this version.
    KeyIndexForm form{key_encoding, false, offsets->blocks};
    auto blocks = parse_key_index_v1(index->span(), h.blocks, form, options);
    if (!blocks) return fail(blocks.error());
    return finish_section(std::move(*blocks), h, *offsets, section_offset, 16, *estimate, source);
}

}  // namespace wordmere::mdx
