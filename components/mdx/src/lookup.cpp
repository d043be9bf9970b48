// The key locator and lookups.

#include <algorithm>

#include <fmt/format.h>

#include "wordmere/mdx/lookup.hpp"

namespace wordmere::mdx {

// Builds a searchable index over a dictionary's keys and uses it to turn a query string into key
// ordinals or into the first matching text record. The index keeps the normalised keys back to
// back in one text buffer, with row bounds, a 32-bit hash of each raw key and a list of ordinals
// sorted by normalised text. It is built under a lock on first use, and the outcome is kept on the
// file. A lookup binary-searches the sorted list for the normalised query, then narrows the range
// to keys whose raw bytes equal the query, if there are such keys.
std::uint32_t fnv1a32(std::string_view bytes) {
    std::uint32_t h = 2166136261u;
    for (char c : bytes) {
        // The cast keeps bytes from 0x80 up from being sign-extended where char is signed; 0xC3
        // would otherwise flip the upper 24 bits of the hash too.
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    return h;
}

// Row n is the text between bounds[n] and bounds[n + 1], so there is one more bound than there are
// rows. With bounds {0, 3, 3, 8}, row 1 is empty, row 2 covers bytes 3 to 7, and row 3 is out of
// range. Bad bounds also give an empty view, which a caller can't tell from an empty key.
std::string_view KeyLocator::row(std::uint64_t n) const {
    if (n + 1 >= bounds.size()) return {};
    const std::uint32_t b = bounds[n];
    const std::uint32_t e = bounds[n + 1];
    if (b > e || e > text.size()) return {};
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so a bound that lands on one would
    // split it. A bound equal to the text size is accepted, as the last row ends there.
    auto continuation = [&](std::uint32_t at) {
        return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
    };
    if (continuation(b) || continuation(e)) return {};
    return std::string_view(text).substr(b, e - b);
}

// Both branches give ascending ordinals. Raw-exact matches take precedence; otherwise the result
// is the slice [begin, end) of the locator's order.
std::vector<std::uint64_t> KeyMatches::ordinals() const {
    if (is_raw_exact()) return {raw_exact.begin(), raw_exact.end()};
    std::vector<std::uint64_t> out;
    for (std::uint64_t p = begin; p < end && p < locator->order.size(); ++p)
        out.push_back(locator->order[p]);
    std::sort(out.begin(), out.end());
    return out;
}

// Needs a non-empty match. Both forms give the lowest ordinal: raw_exact is sorted, and equal rows
// in the order are ranked by ordinal. For keys b, a, a the order is {1, 2, 0}, so a query that
// matches a by normalised form alone yields 1.
std::uint64_t KeyMatches::first_ordinal() const {
    return is_raw_exact() ? raw_exact.front() : locator->order[begin];
}

namespace {

// Call this only once locator_ready has been seen as true, because without a locator it
// dereferences the stored failure.
MdictResult<KeyLocatorRef> replay_cell(const MdictFile& file) {
    if (file.locator) return file.locator;
    return fail(file.locator_failure->replay());
}

// Makes one pass over the key blocks in storage order, so that a row's number is also its key's
// ordinal, then sorts the ordinals. The locator stays local until it is complete, so a failure
// part way leaves nothing half-built on the file.
MdictResult<std::shared_ptr<KeyLocator>> build_locator(MdictFile& file) {
    const std::uint64_t n = file.layout.entry_count;
    // The cap at the largest 32-bit value lets ordinals be stored in four bytes, and keeps the
    // size arithmetic below from overflowing.
    const std::uint64_t most = std::min<std::uint64_t>(file.limits.locator_entries, 4294967295u);
    if (n > most) return fail(MdictError::limit_exceeded("locator_entries", n, most));
    // Each key costs four bytes in each of bounds, raw_digests and order, and the extra closing
    // bound costs four more: 10 keys need 124 bytes.
    const std::uint64_t fixed = 12 * n + 4;
    if (fixed > file.limits.locator_bytes)
        return fail(MdictError::limit_exceeded("locator_bytes", fixed, file.limits.locator_bytes));
    auto locator = std::make_shared<KeyLocator>();
    auto reservation = file.budget->reserve(fixed);
    if (!reservation) return fail(reservation.error());
    std::uint64_t reserved = fixed;
    // One bit per key says whether the key is its own normalised form.
    const std::uint64_t normal_words = (n + 63) / 64;
    auto normal_reservation = file.budget->reserve(normal_words * 8);
    if (!normal_reservation) return fail(normal_reservation.error());
    reserved += normal_words * 8;
    try {
        locator->bounds.reserve(n + 1);
    } catch (const std::bad_alloc&) {
        return fail(MdictError::allocation_failed("key locator bounds", 4 * (n + 1)));
    }
    try {
        locator->raw_digests.reserve(n);
        locator->normal_rows.assign(normal_words, 0);
    } catch (const std::bad_alloc&) {
        return fail(MdictError::allocation_failed("key locator raw digests", 4 * n));
    }
    // The opening bound of row 0; each key then adds only its end.
    locator->bounds.push_back(0);
    const auto flags = KeyNormalization::of(file);
    std::uint64_t running = fixed;
    std::optional<std::uint64_t> previous_start;
    const auto& summaries = file.layout.key_blocks;
    for (std::uint64_t b = 0; b < summaries.size(); ++b) {
        auto block = load_key_block(file, b);
        if (!block) return fail(block.error());
        for (const KeyEntry& entry : (*block)->entries) {
            if (entry.record_start > file.layout.total_record_bytes)
                return fail(MdictError::invalid_message(
                    fmt::format("record start {} exceeds total record bytes {}", entry.record_start,
                                file.layout.total_record_bytes)));
            // Record starts may repeat but not go backwards, and previous_start carries the check
            // across block borders.
            if (previous_start && entry.record_start < *previous_start)
                return fail(MdictError::invalid_message(fmt::format(
                    "record starts decrease from {} to {}", *previous_start, entry.record_start)));
            previous_start = entry.record_start;
            // The length is computed before the text is produced, so the limit and the memory
            // budget can refuse a key before the buffer grows.
            auto m = normalized_key_length(flags, entry.key);
            if (!m) return fail(m.error());
            if (__builtin_add_overflow(running, *m, &running))
                return fail(MdictError::invalid("key locator size overflow"));
            if (running > file.limits.locator_bytes)
                return fail(MdictError::limit_exceeded("locator_bytes", running,
                                                       file.limits.locator_bytes));
            if (__builtin_add_overflow(reserved, *m, &reserved))
                return fail(MdictError::invalid("memory reservation size overflow"));
            // A key that normalises to nothing needs no budget but still gets a row, with two
            // equal bounds.
            if (*m > 0) {
                auto r = file.budget->reserve(*m);
                if (!r) return fail(r.error());
                reservation->merge(std::move(*r));
            }
            const std::size_t before = locator->text.size();
            try {
                // Growing to at least twice the current size keeps the total copying linear in the
                // text size. With 1000 bytes held and no room left, a 10-byte key reserves 2000.
                if (locator->text.capacity() - before < *m)
                    locator->text.reserve(std::max<std::size_t>(before + *m, 2 * before));
            } catch (const std::bad_alloc&) {
                return fail(MdictError::allocation_failed("key locator text", before + *m));
            }
            if (auto ok = append_normalized_key(flags, entry.key, locator->text); !ok)
                return fail(ok.error());
            // Must come before the bound is stored, since the cast to 32 bits would silently wrap.
            if (locator->text.size() >= 4294967296ull)
                return fail(MdictError::invalid("key locator text exceeds u32"));
            // The digest for this key is not pushed yet, so the count so far is its row number.
            // Row 70 sets bit 6 of word 1.
            const std::uint64_t row = locator->raw_digests.size();
            if (std::string_view(locator->text).substr(before) == entry.key)
                locator->normal_rows[row / 64] |= std::uint64_t{1} << (row % 64);
            locator->bounds.push_back(static_cast<std::uint32_t>(locator->text.size()));
            locator->raw_digests.push_back(fnv1a32(entry.key));
        }
        // Rows must line up with the ordinals the block summaries declare. A block with first
        // ordinal 100 and 50 entries must leave 150 rows in total, or later ordinals would point
        // at the wrong keys.
        std::uint64_t expected = 0;
        if (__builtin_add_overflow(summaries[b].first_ordinal, summaries[b].entry_count, &expected))
            return fail(MdictError::invalid("keyword entry count overflow"));
        if (locator->raw_digests.size() != expected)
            return fail(MdictError::invalid_message(
                fmt::format("locator row count mismatch after block {}: expected {}, decoded {}", b,
                            expected, locator->raw_digests.size())));
    }
    if (locator->raw_digests.size() != n)
        return fail(MdictError::invalid_message(
            fmt::format("locator row count mismatch: expected {}, decoded {}", n,
                        locator->raw_digests.size())));
    try {
        locator->order.resize(n);
    } catch (const std::bad_alloc&) {
        return fail(MdictError::allocation_failed("normalized locator index", 4 * n));
    }
    for (std::uint64_t i = 0; i < n; ++i)
        locator->order[i] = static_cast<std::uint32_t>(i);
    const KeyLocator& l = *locator;
    // Compares by normalised text, then by ordinal. The tie-break makes the order of duplicate
    // keys fixed, and first_ordinal() relies on it.
    auto less = [&l](std::uint32_t a, std::uint32_t b) {
        const std::string_view ra = l.row(a);
        const std::string_view rb = l.row(b);
        const int c = ra.compare(rb);
        return c < 0 || (c == 0 && a < b);
    };
    // Keys are usually stored in an order close to their normalised order.
    if (!std::is_sorted(locator->order.begin(), locator->order.end(), less))
        std::sort(locator->order.begin(), locator->order.end(), less);
    reservation->merge(std::move(*normal_reservation));
    // The locator takes over the merged budget reservation, so the charge stays with the memory it
    // covers.
    locator->reservation = std::move(*reservation);
    return locator;
}

}  // namespace

// The acquire load pairs with the release stores below: a thread that sees the flag set also sees
// the locator or failure written before it, and needs no lock.
MdictResult<KeyLocatorRef> ensure_key_locator(MdictFile& file) {
    if (file.locator_ready.load(std::memory_order_acquire)) return replay_cell(file);
    PoisonableMutex::Guard guard(file.locator_build_lock);
    if (guard.poisoned()) return fail(MdictError::invalid("key locator build mutex poisoned"));
    // Another thread may have finished the build while this one waited for the lock.
    if (file.locator_ready.load(std::memory_order_acquire)) return replay_cell(file);
    auto built = build_locator(file);
    if (!built) {
        // A captured failure is replayed to later callers instead of repeating the build. If
        // capturing fails, the flag stays unset and the next call builds again.
        if (auto kept = CachedFailure::capture(built.error(), file.budget)) {
            file.locator_failure = std::move(*kept);
            file.locator_ready.store(true, std::memory_order_release);
        }
        return fail(built.error());
    }
    file.locator = std::move(*built);
    file.locator_ready.store(true, std::memory_order_release);
    return file.locator;
}

// Returns an empty optional when no key shares the query's normalised form. Otherwise the result
// holds either the raw-exact ordinals or, when there are none, the whole range of equal normalised
// rows.
MdictResult<std::optional<KeyMatches>> lookup_key_matches(MdictFile& file, std::string_view query) {
    auto locator = ensure_key_locator(file);
    if (!locator) return fail(locator.error());
    const KeyLocator& l = **locator;
    const auto flags = KeyNormalization::of(file);
    auto m = normalized_key_length(flags, query);
    if (!m) return fail(m.error());
    if (*m > file.limits.locator_bytes)
        return fail(
            MdictError::limit_exceeded("normalized_query_bytes", *m, file.limits.locator_bytes));
    auto reservation = file.budget->reserve(*m);
    if (!reservation) return fail(reservation.error());
    auto normalized = normalize_key(flags, query);
    if (!normalized) return fail(normalized.error());
    const std::string_view q = *normalized;
    // Relies on the order being sorted by row text. From first onwards no row is below q, so the
    // rows equal to q form a prefix that the second search can bound.
    auto first = std::partition_point(l.order.begin(), l.order.end(),
                                      [&](std::uint32_t r) { return l.row(r) < q; });
    auto last =
        std::partition_point(first, l.order.end(), [&](std::uint32_t r) { return l.row(r) == q; });
    if (first == last) return std::optional<KeyMatches>{};
    const std::uint64_t begin = first - l.order.begin();
    const std::uint64_t end = last - l.order.begin();

    const std::uint32_t h = fnv1a32(query);
    const bool query_is_normal = q == query;
    KeyMatches matches;
    for (std::uint64_t p = begin; p < end; ++p) {
        if (p >= l.order.size())
            return fail(MdictError::invalid("locator range escaped its order index"));
        const std::uint32_t r = l.order[p];
        if (r >= l.raw_digests.size())
            return fail(MdictError::invalid("locator row has no raw digest"));
        // Differing digests prove the raw keys differ, which skips most candidates cheaply. Equal
        // digests prove nothing, as two keys can share a hash.
        if (l.raw_digests[r] != h) continue;
        bool exact;
        if (l.is_normal_row(r)) {
            // The key is its normalised form, equal to the query's: it is the query exactly
            // when the query is its own normalised form too.
            exact = query_is_normal;
        } else if (query_is_normal) {
            exact = false;  // the key differs from the form that the query equals
        } else {
            // Neither key nor query is in normalised form here, so only the stored key's bytes can
            // decide, and its block has to be fetched.
            auto location = find_key_entry(file, r);
            if (!location) return fail(location.error());
            if (!*location) return fail(MdictError::invalid("locator row has no key block entry"));
            if ((*location)->entry_index >= (*location)->block->entries.size())
                return fail(MdictError::invalid("locator row escaped its key block"));
            exact = (*location)->block->entries[(*location)->entry_index].key == query;
        }
        if (!exact) continue;
        try {
            matches.raw_exact.push_back(r);
        } catch (const std::bad_alloc&) {
            return fail(MdictError::allocation_failed("raw-exact locator matches",
                                                      4 * (matches.raw_exact.size() + 1)));
        }
    }
    if (matches.is_raw_exact()) {
        std::sort(matches.raw_exact.begin(), matches.raw_exact.end());
    } else {
        // The range is only meaningful against this locator's order, so the match carries the
        // locator with it.
        matches.locator = *locator;
        matches.begin = begin;
        matches.end = end;
    }
    return std::optional<KeyMatches>(std::move(matches));
}

// Chains the steps from query to lowest matching ordinal, to key block entry, to record
// descriptor, to text. No match gives an empty optional, while a failure in a step is returned as
// an error.
MdictResult<std::optional<MdxRecord>> lookup_first_record(MdictFile& file, std::string_view query) {
    auto matches = lookup_key_matches(file, query);
    if (!matches) return fail(matches.error());
    if (!*matches) return std::optional<MdxRecord>{};
    auto location = find_key_entry(file, (*matches)->first_ordinal());
    if (!location) return fail(location.error());
    if (!*location) return std::optional<MdxRecord>{};
    auto d = record_descriptor_for_entry(file, *(*location)->block, (*location)->block_index,
                                         (*location)->entry_index);
    if (!d) return fail(d.error());
    auto record = read_text_record(file, *d);
    if (!record) return fail(record.error());
    return std::optional<MdxRecord>(std::move(*record));
}

}  // namespace wordmere::mdx
