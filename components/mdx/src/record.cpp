// The record section, the reading of both sections together, and the final layout check.

#include <fmt/format.h>

#include "cursor.hpp"
#include "wordmere/mdx/sections.hpp"

namespace wordmere::mdx {

namespace {

// Reads the record section of a dictionary file, runs the keyword and record readers in turn to
// build one layout, and checks that the finished layout has no gaps or overlaps. The record reader
// turns a header of four numbers and an index of size pairs into block summaries, without reading
// the blocks themselves. The keyword reader's result says where the record section starts, so the
// two run in that order. Both format versions share the code here, with a flag choosing field
// widths and keyword functions. Each step reserves memory from a shared budget, and the
// reservations for lasting metadata end up in the layout.
std::uint64_t available_from(const MdictSource& source, std::uint64_t offset) {
    return offset < source.length() ? source.length() - offset : 0;
}

// Checks the header's numbers against each other, the caller's limits and the source length before
// the index is read, so a false block count fails before it can cause a large allocation. The
// result describes where the blocks lie and how large they are; their contents stay unread.
MdictResult<RecordSection> read_record_section(MdictSource& source, std::uint64_t p,
                                               const MdictOpenOptions& options,
                                               MemoryBudget& budget, bool v2) {
    // The header has four fields and an index entry has two. With 8-byte fields that makes 32 and
    // 16 bytes, with 4-byte fields 16 and 8.
    const std::uint64_t header_size = v2 ? 32 : 16;
    const int width = v2 ? 8 : 4;
    const std::uint64_t entry_size = v2 ? 16 : 8;
    auto header_reservation = budget.reserve(header_size);
    if (!header_reservation) return fail(header_reservation.error());
    auto raw = read_source_range(source, p, header_size, "record section header");
    if (!raw) return fail(raw.error());
    detail::Cursor header(raw->span());
    // The four reads are dereferenced unchecked because together they take exactly header_size
    // bytes, the length just requested. Their order is the order in the file.
    const std::uint64_t blocks = *header.number(width, "record section header");
    const std::uint64_t entries = *header.number(width, "record section header");
    const std::uint64_t index_length = *header.number(width, "record section header");
    const std::uint64_t blocks_length = *header.number(width, "record section header");

    // Index entries have a fixed size, so the block count dictates the index length. Three version
    // 2 blocks need 48 bytes, and a header that says 40 is rejected.
    std::uint64_t expected_index = 0;
    if (__builtin_mul_overflow(blocks, entry_size, &expected_index))
        return fail(MdictError::invalid("record index length overflow"));
    if (index_length != expected_index)
        return fail(MdictError::invalid_message(fmt::format(
            "record index length mismatch: header={}, expected={}", index_length, expected_index)));
    if (index_length > options.record_index_bytes)
        return fail(MdictError::limit_exceeded("record_index_bytes", index_length,
                                               options.record_index_bytes));
    // Metadata is charged at 32 bytes per block in both versions, so 1000 blocks count as 32000
    // bytes against the limit and the budget.
    std::uint64_t metadata = 0;
    if (__builtin_mul_overflow(blocks, 32, &metadata))
        return fail(MdictError::invalid("record block metadata size overflow"));
    if (metadata > options.block_metadata_bytes)
        return fail(MdictError::limit_exceeded("record_block_metadata_bytes", metadata,
                                               options.block_metadata_bytes));
    // The offsets chain from p. For version 1 with p = 1000, two blocks and a blocks length of
    // 300, the index starts at 1016, the blocks at 1032, and they end at 1332. Each sum is checked
    // for overflow first, since a wrapped value would pass the length comparisons.
    std::uint64_t index_offset = 0;
    std::uint64_t blocks_offset = 0;
    std::uint64_t blocks_end = 0;
    if (__builtin_add_overflow(p, header_size, &index_offset))
        return fail(MdictError::invalid("record index offset overflow"));
    if (__builtin_add_overflow(index_offset, index_length, &blocks_offset))
        return fail(MdictError::invalid("record blocks offset overflow"));
    // The error reports the bytes left from the index start. available_from answers 0 when that
    // start is itself past the end, where a plain subtraction would wrap.
    if (source.length() < blocks_offset)
        return fail(MdictError::truncated("record block index", index_length,
                                          available_from(source, index_offset)));
    if (__builtin_add_overflow(blocks_offset, blocks_length, &blocks_end))
        return fail(MdictError::invalid("source range overflow"));
    if (source.length() < blocks_end)
        return fail(MdictError::truncated("record block section", blocks_length,
                                          available_from(source, blocks_offset)));

    // Both amounts are reserved before the index buffer and the vector are allocated. The metadata
    // reservation stays local; read_sections makes its own from metadata_bytes and keeps that one
    // in the layout.
    auto index_reservation = budget.reserve(index_length);
    if (!index_reservation) return fail(index_reservation.error());
    auto metadata_reservation = budget.reserve(metadata);
    if (!metadata_reservation) return fail(metadata_reservation.error());
    auto index = read_source_range(source, index_offset, index_length, "record block index");
    if (!index) return fail(index.error());
    RecordSection section;
    try {
        // With the full capacity reserved here, the push_back calls in the loop never reallocate,
        // so this is the one place where growing the vector has to be caught.
        section.record_blocks.reserve(blocks);
    } catch (const std::bad_alloc&) {
        return fail(MdictError::allocation_failed("record block metadata", metadata));
    }

    detail::Cursor cursor(index->span());
    // Two positions advance together, one through the compressed blocks in the file and one
    // through the data as if all blocks were decompressed and joined. With blocks at 1032 and size
    // pairs (100, 400) and (200, 500), the summaries are {1032, 100, 0, 400} and {1132, 200, 400,
    // 500}, and the total is 900.
    std::uint64_t file_offset = blocks_offset;
    std::uint64_t decompressed_offset = 0;
    std::uint64_t sum = 0;
    for (std::uint64_t i = 0; i < blocks; ++i) {
        auto compressed = cursor.number(width, "record block compressed size");
        if (!compressed) return fail(compressed.error());
        auto decompressed = cursor.number(width, "record block decompressed size");
        if (!decompressed) return fail(decompressed.error());
        if (*compressed > options.compressed_block_bytes)
            return fail(MdictError::limit_exceeded("record_block_compressed_bytes", *compressed,
                                                   options.compressed_block_bytes));
        if (*decompressed > options.decompressed_block_bytes)
            return fail(MdictError::limit_exceeded("record_block_decompressed_bytes", *decompressed,
                                                   options.decompressed_block_bytes));
        // This also rejects a compressed size of zero, so file_offset moves forward with every
        // accepted block.
        if (*compressed < 8)
            return fail(MdictError::invalid_message(
                fmt::format("record block is {} bytes; at least 8 are required", *compressed)));
        std::uint64_t end = 0;
        if (__builtin_add_overflow(file_offset, *compressed, &end))
            return fail(MdictError::invalid("source range overflow"));
        // Each block is held to the end of the source here because the sizes are compared with the
        // declared section length only after the loop.
        if (end > source.length())
            return fail(MdictError::truncated("record block", *compressed,
                                              available_from(source, file_offset)));
        std::uint64_t next_decompressed = 0;
        if (__builtin_add_overflow(decompressed_offset, *decompressed, &next_decompressed))
            return fail(MdictError::invalid("record block offset overflow"));
        section.record_blocks.push_back(
            {file_offset, *compressed, decompressed_offset, *decompressed});
        if (__builtin_add_overflow(sum, *compressed, &sum))
            return fail(MdictError::invalid("record block length overflow"));
        file_offset = end;
        decompressed_offset = next_decompressed;
    }
    // An equal sum means the last block ends exactly where the section does. In the example above,
    // 100 + 200 matches the declared 300.
    if (sum != blocks_length)
        return fail(MdictError::invalid_message(fmt::format(
            "record blocks length mismatch: header={}, summed={}", blocks_length, sum)));
    if (cursor.left() != 0)
        return fail(MdictError::invalid_message(
            fmt::format("record block index has {} trailing bytes", cursor.left())));
    // The entry count is copied from the header as declared; read_sections compares it with the
    // keyword section's count.
    section.entry_count = entries;
    section.total_record_bytes = decompressed_offset;
    section.metadata_bytes = metadata;
    section.section_header = {p, header_size};
    section.record_index = {index_offset, index_length};
    section.record_blocks_range = {blocks_offset, blocks_length};
    return section;
}

// Takes the header by value and moves it into the layout at the end, so everything that reads from
// it has to come before that move. Any failure returns at once and no partial layout gets out.
MdictResult<MdictLayout> read_sections(MdictHeader header, MdictSource& source, MdictKind kind,
                                       const MdictOpenOptions& options, MemoryBudget& budget,
                                       bool v2) {
    MdictLayout layout;
    auto header_reservation = budget.reserve(header.working_bytes);
    if (!header_reservation) return fail(header_reservation.error());
    if (kind == MdictKind::Mdx) {
        std::optional<std::string_view> name;
        // The view points into the header's own string, so it must be used up before the header is
        // moved. Without a declared encoding, parse_text_encoding receives an empty optional and
        // decides the outcome.
        if (header.encoding) name = *header.encoding;
        auto encoding = parse_text_encoding(name);
        if (!encoding) return fail(encoding.error());
        layout.key_encoding = *encoding;
        layout.record_encoding = *encoding;
    } else {
        // Other kinds ignore the header's encoding: keys are read as UTF-16LE, and the record
        // encoding stays unset, which makes read_text_record refuse their records.
        layout.key_encoding = TextEncoding::Utf16Le;
        layout.record_encoding.reset();
    }
    const std::uint64_t keyword_offset = header.section_length();
    auto keyword = v2 ? read_keyword_section_v2(source, header, layout.key_encoding, keyword_offset,
                                                options, budget)
                      : read_keyword_section_v1(source, header, layout.key_encoding, keyword_offset,
                                                options, budget);
    if (!keyword) return fail(keyword.error());
    // The size of the metadata is known only once the section has been read, so the lasting
    // reservation follows the reader's return.
    auto keyword_reservation = budget.reserve(keyword->metadata_bytes);
    if (!keyword_reservation) return fail(keyword_reservation.error());
    auto record =
        v2 ? read_record_section_v2(source, keyword->record_section_offset, options, budget)
           : read_record_section_v1(source, keyword->record_section_offset, options, budget);
    if (!record) return fail(record.error());
    auto record_reservation = budget.reserve(record->metadata_bytes);
    if (!record_reservation) return fail(record_reservation.error());
    // The two sections count entries independently, and the layout keeps a single count for both,
    // so a difference is an error.
    if (keyword->entry_count != record->entry_count)
        return fail(MdictError::invalid_message(
            fmt::format("entry count mismatch between key index ({}) and record index ({})",
                        keyword->entry_count, record->entry_count)));

    // The order matters: check_section_ranges expects each range to start where the one before it
    // ended, and uses the names in its messages.
    layout.sections = {{
        {"header", {0, header.section_length()}},
        {"keyword header", keyword->section_header},
        {"keyword index", keyword->key_index},
        {"keyword blocks", keyword->key_blocks_range},
        {"record header", record->section_header},
        {"record index", record->record_index},
        {"record blocks", record->record_blocks_range},
    }};
    layout.header = std::move(header);
    layout.format_version = v2 ? 2 : 1;
    layout.key_blocks = std::move(keyword->key_blocks);
    layout.record_blocks = std::move(record->record_blocks);
    // The version is settled once here, so code that decodes key blocks later can call through the
    // pointer without testing it again.
    layout.key_block_parser = v2 ? &decode_key_block_v2 : &decode_key_block_v1;
    layout.entry_count = keyword->entry_count;
    layout.total_record_bytes = record->total_record_bytes;
    layout.compact_key_index = keyword->compact;
    // Moving the reservations into the layout ties them to the metadata they account for instead
    // of to this call.
    layout.header_reservation = std::move(*header_reservation);
    layout.keyword_reservation = std::move(*keyword_reservation);
    layout.record_reservation = std::move(*record_reservation);
    return layout;
}

}  // namespace

MdictResult<RecordSection> read_record_section_v1(MdictSource& source, std::uint64_t section_offset,
                                                  const MdictOpenOptions& options,
                                                  MemoryBudget& budget) {
    return read_record_section(source, section_offset, options, budget, false);
}

MdictResult<RecordSection> read_record_section_v2(MdictSource& source, std::uint64_t section_offset,
                                                  const MdictOpenOptions& options,
                                                  MemoryBudget& budget) {
    return read_record_section(source, section_offset, options, budget, true);
}

MdictResult<MdictLayout> read_sections_v1(MdictHeader header, MdictSource& source, MdictKind kind,
                                          const MdictOpenOptions& options, MemoryBudget& budget) {
    return read_sections(std::move(header), source, kind, options, budget, false);
}

MdictResult<MdictLayout> read_sections_v2(MdictHeader header, MdictSource& source, MdictKind kind,
                                          const MdictOpenOptions& options, MemoryBudget& budget) {
    return read_sections(std::move(header), source, kind, options, budget, true);
}

// Makes three passes, over sections, key blocks and record blocks, and returns the first failure.
// Each pass keeps a running end that the next item must start at, then compares the final value
// with the declared total where there is one.
MdictStatus check_section_ranges(const MdictLayout& layout) {
    std::uint64_t previous_end = 0;
    for (std::size_t i = 0; i < layout.sections.size(); ++i) {
        const auto& s = layout.sections[i];
        // The first section may start anywhere, as nothing precedes it. If it covers {0, 500}, the
        // second must start at 500; 499 would overlap and 501 would leave a gap.
        if (i > 0 && s.range.offset != previous_end)
            return fail(MdictError::invalid_message(
                fmt::format("{} section starts at {} but {} ended at {}", s.name, s.range.offset,
                            layout.sections[i - 1].name, previous_end)));
        if (__builtin_add_overflow(s.range.offset, s.range.length, &previous_end))
            return fail(MdictError::invalid("section range end overflow"));
    }
    std::uint64_t ordinal = 0;
    // Blocks holding 10 and 5 entries must start at ordinals 0 and 10 and give an entry count of
    // 15. With no blocks, only a count of 0 passes.
    for (const auto& b : layout.key_blocks) {
        if (b.first_ordinal != ordinal)
            return fail(MdictError::invalid_message(fmt::format(
                "key block starts at ordinal {} but {} was expected", b.first_ordinal, ordinal)));
        if (__builtin_add_overflow(ordinal, b.entry_count, &ordinal))
            return fail(MdictError::invalid("keyword entry count overflow"));
    }
    if (ordinal != layout.entry_count)
        return fail(MdictError::invalid_message(fmt::format(
            "key blocks cover {} entries but {} were declared", ordinal, layout.entry_count)));
    std::uint64_t offset = 0;
    // find_record_block searches these summaries by halving, which works only if they ascend, and
    // a gap would leave offsets that no block covers.
    for (const auto& b : layout.record_blocks) {
        if (b.decompressed_offset != offset)
            return fail(MdictError::invalid_message(fmt::format(
                "record block starts at {} but {} was expected", b.decompressed_offset, offset)));
        if (__builtin_add_overflow(offset, b.decompressed_size, &offset))
            return fail(MdictError::invalid("record block offset overflow"));
    }
    if (offset != layout.total_record_bytes)
        return fail(MdictError::invalid_message(
            fmt::format("record blocks cover {} bytes but {} were declared", offset,
                        layout.total_record_bytes)));
    return {};
}

}  // namespace wordmere::mdx
