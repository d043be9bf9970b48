// Key normalisation, block loading with the one-slot caches, and ordinals.

#include <unicode/ustring.h>

#include <fmt/format.h>

#include "wordmere/base/utf8.hpp"
#include "wordmere/mdx/keys.hpp"

namespace wordmere::mdx {

namespace {

bool ascii_alnum(std::uint32_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The next character of `s` at `i`; a byte that starts no valid UTF-8 sequence stands for itself
// (as 0x110000 + byte) so that foreign queries pass through unchanged.
std::uint32_t next_char(std::string_view s, std::size_t& i, std::size_t& length) {
    // Both branches move `i` forward by at least one byte and report the same count in `length`,
    // so the loop in normalize_into ends and can cut the original bytes back out of the key.
    char32_t cp = 0;
    const std::size_t n = base::utf8_sequence_at(s, i, &cp);
    if (n == 0) {
        length = 1;
        // The last Unicode code point is 0x10FFFF, so these values cannot be confused with a
        // decoded character. A stray byte 0xFF becomes 0x1100FF.
        return 0x110000u + static_cast<unsigned char>(s[i++]);
    }
    length = n;
    i += n;
    return cp;
}

// Full lowercase mapping of one character, without context.
std::size_t lower_one(std::uint32_t cp, char out[16]) {
    UChar src[2];
    int32_t src_len = 0;
    // ICU takes UTF-16, so a character above 0xFFFF is split into a surrogate pair. U+10400 leaves
    // 0x400 after the subtraction and becomes 0xD801, 0xDC00.
    if (cp >= 0x10000) {
        src[0] = static_cast<UChar>(0xD800 + ((cp - 0x10000) >> 10));
        src[1] = static_cast<UChar>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        src_len = 2;
    } else {
        src[0] = static_cast<UChar>(cp);
        src_len = 1;
    }
    UChar dest[8];
    UErrorCode status = U_ZERO_ERROR;
    // One character can grow: U+0130 becomes "i" followed by U+0307. Because each character is
    // mapped alone, a capital sigma gives the ordinary small sigma even at the end of a word.
    int32_t n = u_strToLower(dest, 8, src, src_len, "", &status);
    // If the mapping fails or needs more than 8 units, the character is written back unchanged, so
    // normalisation itself has no error to report here.
    if (U_FAILURE(status) || n > 8) return base::encode_utf8(static_cast<char32_t>(cp), out);
    std::size_t w = 0;
    for (int32_t k = 0; k < n; ++k) {
        std::uint32_t c = dest[k];
        // Joins a surrogate pair before encoding, since each half alone is not a character.
        // 0xD801, 0xDC28 gives 0x10000 + 0x400 + 0x28 = 0x10428.
        if (c >= 0xD800 && c <= 0xDBFF && k + 1 < n) {
            c = 0x10000 + ((c - 0xD800) << 10) + (dest[k + 1] - 0xDC00);
            ++k;
        }
        w += base::encode_utf8(static_cast<char32_t>(c), out + w);
    }
    return w;
}

// Runs the normalisation, handing each output piece to `sink`.
template <typename Sink>
void normalize_into(const KeyNormalization& flags, std::string_view key, Sink&& sink) {
    bool at_start = true;
    std::size_t i = 0;
    const bool mdd = flags.kind == MdictKind::Mdd;
    while (i < key.size()) {
        const std::size_t at = i;
        std::size_t length = 0;
        std::uint32_t c = next_char(key, i, length);
        // `at_start` stays true across this `continue`, so a whole run of leading separators is
        // dropped. For an Mdd file without stripping or case folding, "//a/b.png" becomes
        // "a\b.png".
        if (mdd && at_start && (c == '/' || c == '\\')) continue;
        at_start = false;
        // Stripping affects ASCII alone: "e-mail 2" becomes "email2", while non-ASCII punctuation
        // and invalid bytes stay. It also removes slashes, so the separator rewrite below matters
        // when `strip_key` is off.
        if (flags.strip_key && c < 0x80 && !ascii_alnum(c)) continue;
        if (mdd && c == '/') c = '\\';
        if (c < 0x80) {
            char ch = static_cast<char>(c);
            if (!flags.key_case_sensitive && ch >= 'A' && ch <= 'Z')
                ch = static_cast<char>(ch - 'A' + 'a');
            // The view points at a local character, so a sink must use the piece before it
            // returns. The sinks in this file either count it or append it at once.
            sink(std::string_view(&ch, 1));
        } else if (c >= 0x110000u || flags.key_case_sensitive) {
            // Invalid bytes must take this branch, because their substitute values are not
            // characters that lower_one could encode. The original bytes are copied instead.
            sink(key.substr(at, length));
        } else {
            char buf[16];
            std::size_t n = lower_one(c, buf);
            sink(std::string_view(buf, n));
        }
    }
}

}  // namespace

MdictResult<std::uint64_t> normalized_key_length(const KeyNormalization& flags,
                                                 std::string_view key) {
    std::uint64_t total = 0;
    bool overflow = false;
    // Uses the same walk as append_normalized_key, so the count equals the bytes that function
    // would append, without building the string.
    normalize_into(flags, key, [&](std::string_view piece) {
        overflow |= __builtin_add_overflow(total, piece.size(), &total);
    });
    if (overflow) return fail(MdictError::invalid("normalized key length overflow"));
    return total;
}

MdictStatus append_normalized_key(const KeyNormalization& flags, std::string_view key,
                                  std::string& out) {
    // Pieces arrive one by one, so an allocation can fail halfway through a key. Going back to
    // this size leaves the caller's text as it was before the call.
    const std::size_t before = out.size();
    try {
        normalize_into(flags, key, [&](std::string_view piece) { out.append(piece); });
    } catch (const std::bad_alloc&) {
        out.resize(before);
        return fail(MdictError::allocation_failed("normalized key", key.size()));
    }
    return {};
}

MdictResult<std::string> normalize_key(const KeyNormalization& flags, std::string_view key) {
    std::string out;
    if (auto ok = append_normalized_key(flags, key, out); !ok) return fail(ok.error());
    return out;
}

// Compares two keys under the file's own rules. Lengths are measured first, so that the memory for
// both normalised copies can be reserved before either is built.
MdictResult<bool> normalized_keys_equal(MdictFile& file, std::string_view a, std::string_view b) {
    const auto flags = KeyNormalization::of(file);
    auto la = normalized_key_length(flags, a);
    if (!la) return fail(la.error());
    auto lb = normalized_key_length(flags, b);
    if (!lb) return fail(lb.error());
    std::uint64_t sum = 0;
    if (__builtin_add_overflow(*la, *lb, &sum))
        return fail(MdictError::invalid("normalized key summary size overflow"));
    // Different lengths settle the answer without reserving or allocating anything.
    if (*la != *lb) return false;
    auto reservation = file.budget->reserve(sum);
    if (!reservation) return fail(reservation.error());
    auto na = normalize_key(flags, a);
    if (!na) return fail(na.error());
    auto nb = normalize_key(flags, b);
    if (!nb) return fail(nb.error());
    return *na == *nb;
}

// Reads, decodes and checks one block without touching the cache. load_key_block relies on this
// when it decodes a neighbour just to check the order of record starts.
MdictResult<KeyBlockRef> decode_key_block(MdictFile& file, std::uint64_t index) {
    const auto& summaries = file.layout.key_blocks;
    if (index >= summaries.size()) return fail(MdictError::invalid("key block index out of range"));
    const KeyBlockSummary& s = summaries[index];
    auto text = max_decoded_text_bytes(file.layout.key_encoding, s.decompressed_size);
    if (!text) return fail(text.error());
    std::uint64_t metadata = 0;
    std::uint64_t working = 0;
    // The budget counts 32 bytes for each entry on top of the largest possible decoded text, so
    // 1000 entries add 32000 bytes.
    if (__builtin_mul_overflow(s.entry_count, 32, &metadata))
        return fail(MdictError::invalid("decoded key metadata size overflow"));
    if (__builtin_add_overflow(*text, metadata, &working))
        return fail(MdictError::invalid("decoded key block size overflow"));
    // This reservation moves into the finished block and lasts as long as the block does. The two
    // below cover the working buffers and stay behind in this function.
    auto kept = file.budget->reserve(working);
    if (!kept) return fail(kept.error());
    auto raw_reservation = file.budget->reserve(s.compressed_size);
    if (!raw_reservation) return fail(raw_reservation.error());
    auto content_reservation = file.budget->reserve(s.decompressed_size);
    if (!content_reservation) return fail(content_reservation.error());
    auto raw = read_source_range(*file.source, s.file_offset, s.compressed_size, "key block");
    if (!raw) return fail(raw.error());
    auto content = decode_block("key block", raw->span(), s.decompressed_size, file.limits,
                                file.verify_checksums);
    if (!content) return fail(content.error());
    // The stored bytes are no longer needed once decoded, so they are let go before the parser
    // allocates the entries.
    raw = Bytes{};
    // The parser is chosen per file; decode_key_block_v1 and decode_key_block_v2 both take these
    // arguments.
    auto entries = file.layout.key_block_parser(
        content->span(), s.entry_count, file.layout.total_record_bytes, file.layout.key_encoding);
    if (!entries) return fail(entries.error());
    if (entries->empty()) return fail(MdictError::invalid("empty decoded key block"));
    // The index names the first and last key of each block. Comparing them after normalisation
    // accepts differences that the file's rules ignore, such as letter case when keys are not case
    // sensitive.
    auto first_equal = normalized_keys_equal(file, entries->front().key, s.first_key);
    if (!first_equal) return fail(first_equal.error());
    auto last_equal = normalized_keys_equal(file, entries->back().key, s.last_key);
    if (!last_equal) return fail(last_equal.error());
    if (!*first_equal || !*last_equal)
        return fail(
            MdictError::invalid("keyword block summaries do not match decoded boundary keys"));
    try {
        auto block = std::make_shared<KeyBlock>();
        block->entries = std::move(*entries);
        block->reservation = std::move(*kept);
        return KeyBlockRef(std::move(block));
    } catch (const std::bad_alloc&) {
        return fail(MdictError::allocation_failed("key block", sizeof(KeyBlock)));
    }
}

namespace {

// Keeps a deterministic failure in `slot` and returns the failure itself.
template <typename Block>
std::unexpected<MdictError> keep_failure(MdictFile& file, CacheSlot<Block>& slot,
                                         std::uint64_t index, MdictError error) {
    // If the failure cannot be captured, the slot keeps its present content. The caller receives
    // the error either way.
    if (auto kept = CachedFailure::capture(error, file.budget)) {
        slot.clear();
        slot.index = index;
        slot.failure = std::move(*kept);
    }
    return std::unexpected(std::move(error));
}

}  // namespace

// Returns a block from the one-slot cache or decodes it. The lock is held throughout, so other
// callers wait during a decode and cannot see a half-updated slot.
MdictResult<KeyBlockRef> load_key_block(MdictFile& file, std::uint64_t index) {
    PoisonableMutex::Guard guard(file.key_block_cache_lock);
    if (guard.poisoned()) return fail(MdictError::invalid("key block cache mutex poisoned"));
    auto& slot = file.key_block_cache;
    if (!slot.empty() && slot.index == index) {
        // A filled slot holds either a block or a failure. A remembered failure is replayed
        // without reading the source again.
        if (slot.block) return slot.block;
        return fail(slot.failure->replay());
    }
    if (index >= file.layout.key_blocks.size())
        return keep_failure(file, slot, index, MdictError::invalid("key block index out of range"));
    std::optional<std::uint64_t> previous_last;
    if (index > 0) {
        // Record starts must not decrease from one block to the next, so the previous block is
        // needed too. Loading 6 right after 5 decodes one block; jumping to 9 decodes 8 and 9.
        if (!slot.empty() && slot.index == index - 1) {
            // A failure of the previous block becomes the failure of this one as well, because the
            // order between them cannot be checked.
            if (slot.failure) return keep_failure(file, slot, index, slot.failure->replay());
            if (slot.block->entries.empty())
                return keep_failure(file, slot, index,
                                    MdictError::invalid("empty decoded key block"));
            previous_last = slot.block->entries.back().record_start;
        } else {
            auto previous = decode_key_block(file, index - 1);
            if (!previous) return keep_failure(file, slot, index, previous.error());
            if ((*previous)->entries.empty())
                return keep_failure(file, slot, index,
                                    MdictError::invalid("empty decoded key block"));
            previous_last = (*previous)->entries.back().record_start;
        }
    }
    // Drops the cache's hold on the old block before the new one asks for budget. `previous_last`
    // is a copied number, so it outlives the block it came from.
    slot.clear();
    auto block = decode_key_block(file, index);
    if (!block) return keep_failure(file, slot, index, block.error());
    // Equal starts are accepted. After a last start of 900, a first start of 900 passes and 899
    // fails. `front()` is valid because decode_key_block rejects empty blocks.
    if (previous_last && (*block)->entries.front().record_start < *previous_last) {
        auto error = MdictError::invalid_message(
            fmt::format("record starts decrease across key blocks from {} to {}", *previous_last,
                        (*block)->entries.front().record_start));
        // The message has to be formatted first, as it reads the entries. The rejected block is
        // then released before the failure is captured against the same budget.
        block->reset();
        return keep_failure(file, slot, index, std::move(error));
    }
    slot.index = index;
    slot.block = *block;
    return *block;
}

MdictResult<std::optional<KeyEntryLocation>> find_key_entry(MdictFile& file,
                                                            std::uint64_t ordinal) {
    // An ordinal past the end is a normal "no such entry" answer, an empty optional rather than an
    // error.
    if (ordinal >= file.layout.entry_count) return std::optional<KeyEntryLocation>{};
    const auto& blocks = file.layout.key_blocks;
    std::uint64_t low = 0;
    std::uint64_t high = blocks.size();
    std::optional<std::uint64_t> found;
    // Binary search over the half-open ranges of ordinals. With blocks of 3 and 4 entries, ordinal
    // 5 first tries block 1, whose range is 3 to 7, and stops there.
    while (low < high) {
        const std::uint64_t middle = low + (high - low) / 2;
        const auto& b = blocks[middle];
        std::uint64_t end = 0;
        if (__builtin_add_overflow(b.first_ordinal, b.entry_count, &end))
            return fail(MdictError::invalid("keyword entry count overflow"));
        if (ordinal < b.first_ordinal) {
            high = middle;
        } else if (ordinal < end) {
            found = middle;
            break;
        } else {
            low = middle + 1;
        }
    }
    if (!found) return fail(MdictError::invalid("key ordinal not covered by key blocks"));
    auto block = load_key_block(file, *found);
    if (!block) return fail(block.error());
    // Cannot go below zero, because the search stopped at a block whose first ordinal is not above
    // `ordinal`. In the example above, 5 - 3 gives entry 2.
    const std::uint64_t entry = ordinal - blocks[*found].first_ordinal;
    if (entry >= (*block)->entries.size())
        return fail(MdictError::invalid_message(
            fmt::format("key ordinal {} resolved past decoded block length {}", ordinal,
                        (*block)->entries.size())));
    // The location carries its own reference to the block, so it stays usable after the cache slot
    // moves on to another index.
    return std::optional<KeyEntryLocation>(KeyEntryLocation{std::move(*block), *found, entry});
}

// Works like load_key_block but with its own lock and slot, and with no check against the previous
// block.
MdictResult<RecordBlockRef> load_record_block(MdictFile& file, std::uint64_t index) {
    PoisonableMutex::Guard guard(file.record_block_cache_lock);
    if (guard.poisoned()) return fail(MdictError::invalid("record block cache mutex poisoned"));
    auto& slot = file.record_block_cache;
    if (!slot.empty() && slot.index == index) {
        if (slot.block) return slot.block;
        return fail(slot.failure->replay());
    }
    slot.clear();
    if (index >= file.layout.record_blocks.size())
        return keep_failure(file, slot, index,
                            MdictError::invalid("record block index out of range"));
    const RecordBlockSummary& r = file.layout.record_blocks[index];
    auto kept = file.budget->reserve(r.decompressed_size);
    // Budget failures are returned without being kept, so a later call for the same index tries
    // again. Read and decode failures below go through keep_failure.
    if (!kept) return fail(kept.error());
    MdictResult<RecordBlockRef> result;
    {
        // The inner scope ends this reservation and the stored bytes before the slot is filled;
        // the decoded bytes keep their own reservation inside the block.
        auto raw_reservation = file.budget->reserve(r.compressed_size);
        if (!raw_reservation) return fail(raw_reservation.error());
        auto raw =
            read_source_range(*file.source, r.file_offset, r.compressed_size, "record block");
        if (!raw) return keep_failure(file, slot, index, raw.error());
        auto content = decode_block("record block", raw->span(), r.decompressed_size, file.limits,
                                    file.verify_checksums);
        if (!content) return keep_failure(file, slot, index, content.error());
        try {
            auto block = std::make_shared<RecordBlock>();
            block->bytes = std::move(*content);
            block->reservation = std::move(*kept);
            result = RecordBlockRef(std::move(block));
        } catch (const std::bad_alloc&) {
            return fail(MdictError::allocation_failed("record block", sizeof(RecordBlock)));
        }
    }
    slot.index = index;
    slot.block = *result;
    return result;
}

}  // namespace wordmere::mdx
