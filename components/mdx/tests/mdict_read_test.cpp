// Normalisation, block caches, records, iteration and lookup.

#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "mdict_writer.hpp"
#include "wordmere/mdx/mdict.hpp"

namespace wordmere::mdx {
namespace {

using testing::build_mdict;
using testing::ByteVec;
using testing::MdictImage;
using testing::TempDir;
using testing::WriterEntry;
using testing::WriterOptions;

// A file written by the test writer and opened shared; keeps its folder while it lives.
struct Fixture {
    // Declared ahead of file so that, members being destroyed in reverse, the fixture lets go of
    // the file before the folder is deleted.
    TempDir dir;
    SharedMdictFile file;
};

// A failed open is recorded as a test failure but still returns a fixture, with file left unset,
// so a test that expects trouble at open has to look at file before using it.
std::unique_ptr<Fixture> open_image(const MdictImage& image, MdictKind kind = MdictKind::Mdx,
                                    MdictOpenOptions options = {}) {
    auto f = std::make_unique<Fixture>();
    std::string path = f->dir.write("d", image.bytes());
    auto opened = open_mdict_shared(path, kind, options);
    // The streamed text is evaluated when the check fails, so error() is not called on a result
    // that holds a file.
    EXPECT_TRUE(opened) << opened.error().describe();
    if (opened) f->file = *opened;
    return f;
}

// The kind comes from the writer options, so the image and the way it is opened agree;
// MdictOpenOptions affects the reader alone.
std::unique_ptr<Fixture> open_entries(const std::vector<WriterEntry>& entries, WriterOptions o = {},
                                      MdictOpenOptions options = {}) {
    return open_image(build_mdict(entries, o), o.kind, options);
}

// Zero padding keeps key order equal to ordinal order up to 1000 entries. Record 3 reads "record
// number 3 here", 20 bytes, or 21 with a one-byte terminator; from entry 10 on each is a byte
// longer, which is what the offsets in the tests below build on.
std::vector<WriterEntry> words(std::size_t n) {
    std::vector<WriterEntry> out;
    for (std::size_t i = 0; i < n; ++i)
        out.push_back({fmt::format("w{:03}", i), fmt::format("record number {} here", i)});
    return out;
}

// Tests take this count before and after a call: an unchanged value shows that the answer came
// from memory.
std::uint64_t reads(const Fixture& f) {
    return f.file->source->read_count();
}

// Sink for the copy tests that can be told to misbehave. An interruption is reported once and a
// set error on each call; otherwise it accepts short pieces, so a copy succeeds only if the caller
// loops until all is taken.
class VectorWriter : public RecordWriter {
  public:
    std::expected<std::size_t, std::error_code> write(std::span<const std::byte> data) override {
        if (interrupt_next) {
            // Cleared before returning, so the retry of the same data goes through.
            interrupt_next = false;
            return std::unexpected(std::make_error_code(std::errc::interrupted));
        }
        // The generic category keeps the plain errno value, which the test later expects back from
        // os_code().
        if (fail_with) return std::unexpected(std::error_code(fail_with, std::generic_category()));
        // Takes at most 5 bytes at a time, to show that partial writes are continued.
        std::size_t n = std::min<std::size_t>(data.size(), 5);
        const auto* p = reinterpret_cast<const char*>(data.data());
        bytes.append(p, n);
        return n;
    }
    std::string bytes;
    bool interrupt_next = false;
    // Zero means no failure; any other value is an errno code returned by each write that isn't
    // interrupted.
    int fail_with = 0;
};

// Each row gives the flags, a raw key and the exact bytes expected. The Mdd rows show slashes
// turned into backslashes and the leading run of separators dropped, while an Mdx key such as "/a"
// keeps its slash.
TEST(MdictNormalize, PerCharacterRules) {
    struct Case {
        MdictKind kind;
        bool case_sensitive;
        bool strip;
        const char* key;
        const char* normalized;
    };
    const Case cases[] = {
        {MdictKind::Mdx, false, true, "e-mail", "email"},
        {MdictKind::Mdx, false, true, "Caf\xC3\xA9!", "caf\xC3\xA9"},
        {MdictKind::Mdx, true, false, "Apple", "Apple"},
        {MdictKind::Mdx, false, false, "APPLE \xC3\x89", "apple \xC3\xA9"},
        // Capital sigma always becomes small sigma; dotted capital I takes its full mapping.
        {MdictKind::Mdx, false, false, "\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x83"},
        {MdictKind::Mdx, false, false, "\xC4\xB0", "i\xCC\x87"},
        {MdictKind::Mdd, true, false, "img/a.png", "img\\a.png"},
        {MdictKind::Mdd, true, false, "/img/a.png", "img\\a.png"},
        {MdictKind::Mdd, true, false, "\\img\\a.png", "img\\a.png"},
        {MdictKind::Mdd, true, false, "//\\x", "x"},
        {MdictKind::Mdd, true, true, "\\img\\a.png", "imgapng"},
        {MdictKind::Mdd, false, false, "\\IMG\\A.png", "img\\a.png"},
        {MdictKind::Mdx, false, false, "/a", "/a"},
    };
    for (const auto& c : cases) {
        KeyNormalization flags{c.kind, c.case_sensitive, c.strip};
        auto n = normalize_key(flags, c.key);
        ASSERT_TRUE(n);
        EXPECT_EQ(*n, c.normalized) << c.key;
        EXPECT_EQ(*normalized_key_length(flags, c.key), n->size()) << c.key;
    }
    // Final sigma stays final sigma: a key ending in capital sigma is not found by it.
    KeyNormalization folding{MdictKind::Mdx, false, false};
    EXPECT_NE(*normalize_key(folding, "\xCE\xA3"), *normalize_key(folding, "\xCF\x82"));
}

// With 23 keys, four to a block, there are 6 key blocks. The records take 10 * 21 + 13 * 22 = 496
// bytes, so 10 record blocks of up to 50. Record 2 covers bytes 42 to 63 and crosses the cut at
// 50.
TEST(MdictRead, IterationDecodesEachBlockOnce) {
    WriterOptions o;
    o.keys_per_block = 4;
    o.record_block_bytes = 50;  // records straddle record blocks
    auto entries = words(23);
    auto f = open_entries(entries, o);
    const auto& layout = f->file->layout;
    // Guards the premise of the test: with few record blocks, the read count below would say
    // little about decoding once.
    ASSERT_GT(layout.record_blocks.size(), 5u);
    const std::uint64_t before = reads(*f);
    MdxEntryIter it(*f->file);
    std::size_t n = 0;
    for (;;) {
        auto r = it.next();
        ASSERT_TRUE(r) << r.error().describe();
        if (!*r) break;
        EXPECT_EQ((*r)->key, entries[n].key);
        EXPECT_EQ((*r)->ordinal, n);
        EXPECT_EQ((*r)->text, entries[n].record);
        ++n;
    }
    EXPECT_EQ(n, entries.size());
    // One read per block, 6 + 10 = 16 here. A record that crosses a cut must therefore reuse the
    // block its neighbour already loaded.
    EXPECT_EQ(reads(*f) - before, layout.key_blocks.size() + layout.record_blocks.size());
    // Asking again after the end gives an empty value, not an error.
    EXPECT_FALSE(*it.next());

    // Walks the same keys without touching record text; keys and ordinals must agree with the
    // entry iterator above.
    PhysicalKeyIter keys(*f->file);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto k = keys.next();
        ASSERT_TRUE(k && *k);
        EXPECT_EQ((*k)->key, entries[i].key);
        EXPECT_EQ((*k)->ordinal, i);
    }
    EXPECT_FALSE(*keys.next());
}

// Sixteen keys, two to a block, make blocks 0 to 7. Checking that record starts don't decrease
// from one block to the next needs the preceding block, so a cold load in the middle costs two
// reads.
TEST(MdictRead, KeyBlockCacheServesRepeatsAndDecodesThePredecessor) {
    WriterOptions o;
    o.keys_per_block = 2;
    auto f = open_entries(words(16), o);
    MdictFile& file = *f->file;
    std::uint64_t r0 = reads(*f);
    auto a = load_key_block(file, 0);
    auto b = load_key_block(file, 0);
    ASSERT_TRUE(a && b);
    // Comparing addresses shows that both calls hand out the same decoded block, not two equal
    // ones.
    EXPECT_EQ(a->get(), b->get());
    EXPECT_EQ(reads(*f) - r0, 1u);
    r0 = reads(*f);
    ASSERT_TRUE(load_key_block(file, 5));
    EXPECT_EQ(reads(*f) - r0, 2u);  // blocks 4 and 5
    r0 = reads(*f);
    ASSERT_TRUE(load_key_block(file, 6));
    // Block 5 was decoded just before and serves as the predecessor, so block 6 is the sole read.
    EXPECT_EQ(reads(*f) - r0, 1u);
    auto out = load_key_block(file, 99);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(), "key block index out of range");

    // The ordinal one past the last key is an ordinary miss, an empty value, whereas a block index
    // out of range above is an error.
    auto none = find_key_entry(file, file.layout.entry_count);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    // With two keys to a block, ordinal 11 is block 11 / 2 = 5, entry 11 % 2 = 1.
    auto found = find_key_entry(file, 11);
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->block_index, 5u);
    EXPECT_EQ((*found)->entry_index, 1u);
    EXPECT_EQ((*found)->block->entries[1].key, "w011");
}

// Five records of 21 bytes put key 5 at offset 105, so a start of 30 for key 6 goes backwards.
// Each block is in order within itself; the fault shows when block 3 is compared with block 2.
TEST(MdictRead, CrossBlockDecreaseIsKeptAndReplayed) {
    WriterOptions o;
    o.keys_per_block = 2;
    auto entries = words(10);
    // Key 6 opens block 3 with a start below key 5's (block 2's last).
    o.record_start_override[6] = 30;
    auto f = open_entries(entries, o);
    MdictFile& file = *f->file;
    auto first = load_key_block(file, 3);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().kind(), MdictErrorKind::InvalidMessage);
    const std::uint64_t r0 = reads(*f);
    auto again = load_key_block(file, 3);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), first.error());
    // The second failure comes from the kept error, without reading the block again.
    EXPECT_EQ(reads(*f), r0);
    EXPECT_TRUE(
        first.error().message().starts_with("record starts decrease across key blocks from "));
    EXPECT_TRUE(first.error().message().ends_with(" to 30"));
    // The error belongs to block 3; its predecessor, sound in itself, still loads.
    EXPECT_TRUE(load_key_block(file, 2));
}

// Builds an image whose key index names a different first key than the key block holds. Both
// strings must have the same length, because the bytes are replaced in place and the length field
// before them is not touched. The block's stored checksum also stays that of the old index.
MdictImage with_index_first_key(const std::vector<WriterEntry>& entries, const std::string& from,
                                const std::string& to, WriterOptions o) {
    // Stored uncompressed, so that the key can be found as plain bytes in the index.
    o.key_index_type = 0;
    MdictImage image = build_mdict(entries, o);
    auto& idx = image.key_index;
    // The first hit is the first key of block 0, the earliest key written to the index.
    auto at = std::search(idx.begin(), idx.end(), from.begin(), from.end());
    EXPECT_NE(at, idx.end());
    std::copy(to.begin(), to.end(), at);
    return image;
}

// The index says "Apple" while the block holds "apple". Folded, the two are equal and the block
// loads; with case-sensitive keys they differ and the load is refused.
TEST(MdictRead, BoundaryKeysCompareNormalised) {
    std::vector<WriterEntry> entries = {{"apple", "a"}, {"banana", "b"}};
    for (bool sensitive : {false, true}) {
        WriterOptions o;
        o.attributes = {{"KeyCaseSensitive", sensitive ? "Yes" : "No"}};
        auto f = open_image(with_index_first_key(entries, "apple", "Apple", o));
        auto block = load_key_block(*f->file, 0);
        if (!sensitive) {
            EXPECT_TRUE(block) << block.error().describe();
        } else {
            ASSERT_FALSE(block);
            EXPECT_EQ(block.error().message(),
                      "keyword block summaries do not match decoded boundary keys");
        }
    }
}

// Contrasts two kinds of failure. Damaged data will fail the same way each time, so its error is
// kept; a shortage of memory may pass, so the load is tried afresh.
TEST(MdictRead, BrokenRecordBlockReplaysAndTransientFailuresAreNotKept) {
    WriterOptions o;
    o.record_block_bytes = 30;
    MdictImage image = build_mdict(words(8), o);
    // The first 8 bytes of a block are its type and checksum, so byte 10 is the third byte of the
    // compressed stream.
    image.record_blocks[10] ^= 0xFF;  // inside the first zlib stream
    auto f = open_image(image);
    MdictFile& file = *f->file;
    auto first = load_record_block(file, 0);
    ASSERT_FALSE(first);
    const std::uint64_t r0 = reads(*f);
    auto again = load_record_block(file, 0);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), first.error());
    EXPECT_EQ(reads(*f), r0);
    // Damage in one record block does not spread to the next.
    EXPECT_TRUE(load_record_block(file, 1));

    // Working memory too small while a caller holds block 1; enough once it lets go.
    WriterOptions stored;
    // Stored blocks make the sizes predictable: two records of 4001 bytes give 8002, cut into
    // blocks of 3000, 3000 and 2002.
    stored.record_block_type = 0;
    stored.record_block_bytes = 3000;
    std::vector<WriterEntry> large = {{"a", std::string(4000, 'a')}, {"b", std::string(4000, 'b')}};
    // Opened with the default limits just to measure what the file uses at open and how large its
    // blocks are.
    auto g = open_entries(large, stored);
    const auto& blocks = g->file->layout.record_blocks;
    MdictOpenOptions tight;
    // One byte less than is needed to hold block 1 and both forms of block 2 together: 3000 + 2002
    // + 2010 - 1 = 7011 bytes above the use at open, counting the 8-byte block head. Block 1 alone
    // fits, needing at most 3000 + 3008.
    tight.working_memory_bytes = g->file->budget->used() + blocks[1].decompressed_size +
                                 blocks[2].decompressed_size + blocks[2].compressed_size - 1;
    auto h = open_entries(large, stored, tight);
    ASSERT_TRUE(h->file);
    auto held = load_record_block(*h->file, 1);
    ASSERT_TRUE(held);
    auto refused = load_record_block(*h->file, 2);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().limit(), "working_memory_bytes");
    // Gives up the caller's hold, so that block 1's memory can be reclaimed for block 2.
    held->reset();
    const std::uint64_t r1 = reads(*h);
    EXPECT_TRUE(load_record_block(*h->file, 2));
    // One further read shows that the refusal was not remembered and the block was really loaded.
    EXPECT_EQ(reads(*h), r1 + 1);
}

// Memory is charged for as long as someone holds a block, not for as long as the cache does. A
// caller's hold must therefore show in the budget even after the block has left the cache.
TEST(MdictRead, EvictedBlockHeldByACallerStaysCounted) {
    auto f = open_entries(words(12), WriterOptions{});
    MdictFile& file = *f->file;
    const std::uint64_t at_open = file.budget->used();
    auto held = load_key_block(file, 0);
    ASSERT_TRUE(held);
    // What the first loaded block costs, used as the yardstick for the checks below.
    const std::uint64_t one = file.budget->used() - at_open;
    ASSERT_TRUE(load_key_block(file, 1));
    EXPECT_GT(file.budget->used(), at_open + one);
    held->reset();
    // The + 1 turns the strict comparison into "at most two blocks".
    EXPECT_LT(file.budget->used(), at_open + 2 * one + 1);
}

// In UTF-16 the records take 12, 16, 4 and 18 bytes with their two-byte terminators, 50 in all. In
// blocks of 16, "b" runs from byte 12 to 28 and has to be joined from two blocks before decoding.
TEST(MdictRecords, RangesAndText) {
    WriterOptions o;
    o.text_encoding = TextEncoding::Utf16Le;
    o.encoding_attribute = "UTF-16";
    o.record_block_bytes = 16;
    // The explicit length of 7 keeps the text after the inner NUL, where a plain literal would
    // stop.
    std::vector<WriterEntry> entries = {
        {"a", "first"}, {"b", std::string("mid\0dle", 7)}, {"c", "x"}, {"d", "last one"}};
    auto f = open_entries(entries, o);
    MdictFile& file = *f->file;
    MdxEntryIter it(file);
    for (const auto& e : entries) {
        auto r = it.next();
        ASSERT_TRUE(r && *r) << (r ? "" : r.error().describe());
        EXPECT_EQ((*r)->text, e.record);  // the stored terminator is gone, inner NULs stay
    }
    const std::uint64_t total = file.layout.total_record_bytes;
    // A range may end exactly at the total; the checks below show that one byte more, or an end
    // before the start, is refused.
    auto range = check_record_range(file, {total - 2, total});
    EXPECT_EQ(*range, 2u);
    EXPECT_EQ(check_record_range(file, {3, 2}).error().message(), "record range is inverted");
    EXPECT_EQ(check_record_range(file, {0, total + 1}).error().message(),
              "record range exceeds record data");
    // Covers all four record blocks, so the pieces must be joined without loss.
    auto whole = materialize_record_range(file, {0, total});
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->size(), total);
}

// Without terminators an empty record takes no bytes at all. The starts are 0, 2, 2 and 2 with a
// total of 6, so "b" and "c" are empty and "d" covers bytes 2 to 6.
TEST(MdictRecords, EmptyRecordsAndTheLastRecord) {
    WriterOptions o;
    o.keys_per_block = 2;
    o.record_terminator = false;
    std::vector<WriterEntry> entries = {{"a", "aa"}, {"b", ""}, {"c", ""}, {"d", "tail"}};
    auto f = open_entries(entries, o);
    MdictFile& file = *f->file;
    KeyEntryIter it(file);
    std::vector<RecordDescriptor> ds;
    // An error ends this loop as the end of the file does; the size check after it tells the two
    // apart.
    while (auto d = it.next()) {
        if (!*d) break;
        ds.push_back(**d);
    }
    ASSERT_EQ(ds.size(), 4u);
    EXPECT_EQ(ds[1].start, ds[1].end);
    EXPECT_EQ(ds[2].start, ds[2].end);  // across the block boundary
    // No key follows the last one, so its end is the total size of the record data.
    EXPECT_EQ(ds[3].end, file.layout.total_record_bytes);
    VectorWriter w;
    // An empty range is a valid request that writes nothing, not an error.
    EXPECT_EQ(*copy_record_to(file, {ds[1].start, ds[1].end}, w), 0u);
    auto text = read_text_record(file, ds[2]);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text, "");
}

// The size limit applies to records built whole in memory. Streaming through a handle works block
// by block, so 1000 bytes pass under a limit of 100.
TEST(MdictRecords, LargeResourceCopiesButIsNoText) {
    WriterOptions o;
    o.kind = MdictKind::Mdd;
    o.record_block_bytes = 64;
    // The values repeat after 256 bytes, and blocks of 64 that follow each other differ, so
    // swapped or doubled neighbours would show in the comparison.
    std::string big(1000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7);
    std::vector<WriterEntry> entries = {{"\\a.bin", "AB"}, {"\\big.bin", big}, {"\\c.css", "c"}};
    MdictOpenOptions small;
    small.materialized_record_bytes = 100;
    // Just the folder of this fixture is used and its file stays unset, so that the reset near the
    // end leaves the handle as the last holder.
    auto f = std::make_unique<Fixture>();
    std::string path = f->dir.write("d.mdd", build_mdict(entries, o).bytes());
    auto shared = open_mdd_shared(path, small);
    ASSERT_TRUE(shared);
    // Ordinal 1 is the large resource. Opening a handle succeeds in spite of the limit, as it does
    // not build the record in memory.
    auto handle = open_record_for_key(*shared, 1);
    ASSERT_TRUE(handle && *handle);
    EXPECT_EQ((*handle)->key, "\\big.bin");
    EXPECT_EQ((*handle)->length, 1000u);
    VectorWriter w;
    // The first write is interrupted before taking anything; the copy must retry it and still
    // count exactly 1000 bytes.
    w.interrupt_next = true;
    auto copied = (*handle)->copy_to(w);
    ASSERT_TRUE(copied) << copied.error().describe();
    EXPECT_EQ(*copied, 1000u);
    EXPECT_EQ(w.bytes, big);
    auto bytes = materialize_record_range(**shared, {(*handle)->start, (*handle)->end});
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().limit(), "materialized_record_bytes");
    EXPECT_EQ(bytes.error().requested(), 1000u);

    const std::uint64_t r0 = (*shared)->source->read_count();
    // A correct descriptor for the first resource, bytes 0 to 2, so that the refusal can come from
    // the container's kind alone.
    RecordDescriptor d{"\\a.bin", 0, 0, 2};
    auto text = read_text_record(**shared, d);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message(), "container records are not text");
    // The kind is checked before any record data is read.
    EXPECT_EQ((*shared)->source->read_count(), r0);

    VectorWriter broken;
    broken.fail_with = ENOSPC;
    auto failed = (*handle)->copy_to(broken);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), MdictErrorKind::Io);
    EXPECT_EQ(failed.error().os_code(), ENOSPC);

    // There are three entries, so ordinal 3 is just past the end and gives an empty value.
    auto past = open_record_for_key(*shared, 3);
    ASSERT_TRUE(past);
    EXPECT_FALSE(*past);
    // The handle keeps the file open after every other holder let go.
    auto keep = std::move(**handle);
    shared->reset();
    VectorWriter again;
    EXPECT_EQ(*keep.copy_to(again), 1000u);
}

// The limit counts stored bytes, terminator included: 300 letters and one NUL make 301.
TEST(MdictRecords, TextRecordAboveTheLimitFails) {
    std::vector<WriterEntry> entries = {{"a", std::string(300, 'x')}};
    MdictOpenOptions small;
    small.materialized_record_bytes = 100;
    auto f = open_entries(entries, WriterOptions{}, small);
    MdxEntryIter it(*f->file);
    auto r = it.next();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().limit(), "materialized_record_bytes");
    EXPECT_EQ(r.error().requested(), 301u);
    EXPECT_FALSE(*it.next());  // ended after the failure
    VectorWriter w;
    // The same range can still be streamed, since copying is not bound by this limit.
    EXPECT_EQ(*copy_record_to(*f->file, {0, 301}, w), 301u);
}

TEST(MdictRecords, IteratorsEndAfterAFailure) {
    WriterOptions o;
    o.record_block_bytes = 40;
    MdictImage image = build_mdict(words(6), o);
    // Bytes 0 to 3 hold the block type and 4 to 7 the checksum, so the content itself stays intact
    // and the mismatch shows because verification is switched on.
    image.record_blocks[4] ^= 1;  // a wrong stored checksum of the first record block
    MdictOpenOptions verify;
    verify.verify_checksums = true;
    auto f = open_image(image, MdictKind::Mdx, verify);
    MdxEntryIter it(*f->file);
    auto r = it.next();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), MdictErrorKind::ChecksumMismatch);
    EXPECT_EQ(r.error().what(), "record block");
    // After reporting an error the iterator is finished: the next call succeeds with an empty
    // value and does not repeat the error.
    auto after = it.next();
    ASSERT_TRUE(after);
    EXPECT_FALSE(*after);

    auto g = open_entries(words(6));
    // Alters the opened layout directly, as no written file could hold enough keys. The first key
    // gets the highest ordinal, and counting on to the second would wrap to zero.
    g->file->layout.key_blocks[0].first_ordinal = std::numeric_limits<std::uint64_t>::max();
    PhysicalKeyIter keys(*g->file);
    auto top = keys.next();
    ASSERT_TRUE(top && *top);
    EXPECT_EQ((*top)->ordinal, std::numeric_limits<std::uint64_t>::max());
    auto k = keys.next();
    ASSERT_FALSE(k);
    EXPECT_EQ(k.error().message(), "key ordinal overflow");
    EXPECT_FALSE(*keys.next());
}

// Calls that need temporary memory must give back all of it, so usage is compared before and
// after. The caches are filled first, since a newly cached block would rightly raise the figure.
TEST(MdictRecords, BudgetReturnsAfterEachCall) {
    WriterOptions o;
    o.record_block_bytes = 30;
    auto f = open_entries(words(10), o);
    MdictFile& file = *f->file;
    // Warm both caches with the blocks the calls below use, then repeat the calls.
    auto d = RecordDescriptor{"w004", 4, 0, 0};
    auto loc = find_key_entry(file, 4);
    ASSERT_TRUE(loc && *loc);
    // Replaces the placeholder range with the real start and end of entry 4.
    auto desc =
        record_descriptor_for_entry(file, *(*loc)->block, (*loc)->block_index, (*loc)->entry_index);
    ASSERT_TRUE(desc);
    d = *desc;
    ASSERT_TRUE(read_text_record(file, d));
    (*loc).reset();
    // Taken once the located block has been let go, so the caller's hold does not count towards
    // the baseline.
    const std::uint64_t before = file.budget->used();
    ASSERT_TRUE(read_text_record(file, d));
    EXPECT_EQ(file.budget->used(), before);
    ASSERT_TRUE(materialize_record_range(file, {d.start, d.end}));
    EXPECT_EQ(file.budget->used(), before);
    ASSERT_TRUE(lookup_key_matches(file, "w004"));
    // The lookup above built the locator, which stays charged, so a new baseline is needed for the
    // calls that follow.
    const std::uint64_t with_locator = file.budget->used();
    auto miss = lookup_key_matches(file, "nothing");
    ASSERT_TRUE(miss);
    EXPECT_FALSE(*miss);
    EXPECT_EQ(file.budget->used(), with_locator);
    ASSERT_TRUE(lookup_key_matches(file, "W004"));
    EXPECT_EQ(file.budget->used(), with_locator);
    const auto& locator = *file.locator;
    // For ten entries the fixed part is 12 * 10 + 4 + 8 = 132 bytes; the rest is the locator's
    // text.
    EXPECT_EQ(locator.reservation.bytes(), 12 * 10 + 4 + locator.text.size() + 8);
}

// Gives an empty list for a miss and for an error, though an error is also recorded as a test
// failure. In both cases exact is left as it was, and it may be null.
std::vector<std::uint64_t> ordinals_of(MdictFile& file, std::string_view query, bool* exact) {
    auto m = lookup_key_matches(file, query);
    EXPECT_TRUE(m) << m.error().describe();
    if (!m || !*m) return {};
    if (exact) *exact = (*m)->is_raw_exact();
    return (*m)->ordinals();
}

// Raw equality wins over normalised equality, and the two are not mixed: "apple" gives ordinals 1
// and 6, while "aPPle", which no key spells, falls back to all four variants 0, 1, 2 and 6.
// Matches can lie in different blocks, here 0 and 2.
TEST(MdictLookup, ExactBeforeNormalisedLowestOrdinalFirst) {
    std::vector<WriterEntry> entries = {{"APPLE", "1"},  {"apple", "2"}, {"Apple", "3"},
                                        {"banana", "4"}, {"café", "5"},  {"e-mail", "6"},
                                        {"apple", "7"},  {"zeta", "8"}};
    WriterOptions o;
    o.keys_per_block = 3;
    auto f = open_entries(entries, o);
    MdictFile& file = *f->file;
    bool exact = false;
    EXPECT_EQ(ordinals_of(file, "Apple", &exact), (std::vector<std::uint64_t>{2}));
    EXPECT_TRUE(exact);
    EXPECT_EQ(ordinals_of(file, "apple", &exact), (std::vector<std::uint64_t>{1, 6}));
    EXPECT_TRUE(exact);
    EXPECT_EQ(ordinals_of(file, "aPPle", &exact), (std::vector<std::uint64_t>{0, 1, 2, 6}));
    EXPECT_FALSE(exact);
    EXPECT_EQ(ordinals_of(file, "CAFÉ", &exact), (std::vector<std::uint64_t>{4}));
    EXPECT_FALSE(exact);
    EXPECT_TRUE(ordinals_of(file, "email", nullptr).empty());  // StripKey is off
    // The first record is that of the lowest ordinal among the matches, "APPLE" at 0.
    auto first = lookup_first_record(file, "aPPle");
    ASSERT_TRUE(first && *first);
    EXPECT_EQ((*first)->ordinal, 0u);
    EXPECT_EQ((*first)->text, "1");
    auto none = lookup_first_record(file, "cherry");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

// Punctuation is dropped from the query, so "e-mail" finds "email", but accents are not: "cafe"
// does not find "café".
TEST(MdictLookup, StripKeyAndResourcePaths) {
    WriterOptions strip;
    strip.attributes = {{"StripKey", "Yes"}};
    auto f = open_entries({{"caf\xC3\xA9", "c"}, {"email", "e"}}, strip);
    EXPECT_EQ(ordinals_of(*f->file, "e-mail", nullptr), (std::vector<std::uint64_t>{1}));
    EXPECT_EQ(ordinals_of(*f->file, "Caf\xC3\xA9!", nullptr), (std::vector<std::uint64_t>{0}));
    EXPECT_TRUE(ordinals_of(*f->file, "cafe", nullptr).empty());

    WriterOptions mdd;
    mdd.kind = MdictKind::Mdd;
    auto g = open_entries({{"\\img\\a.png", "png"}, {"\\style.css", "css"}}, mdd);
    for (auto [query, raw] : std::vector<std::pair<std::string, bool>>{
             {"img/a.png", false}, {"/img/a.png", false}, {"\\img\\a.png", true}}) {
        // Starts at the opposite of the expected value, so the check below fails if the lookup
        // leaves it unset.
        bool exact = !raw;
        EXPECT_EQ(ordinals_of(*g->file, query, &exact), (std::vector<std::uint64_t>{0})) << query;
        EXPECT_EQ(exact, raw) << query;
    }
    // The key is found through its normalised path; the refusal comes when its record is asked for
    // as text.
    auto text = lookup_first_record(*g->file, "style.css");
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message(), "container records are not text");
}

// The locator covers the whole file, so a failure to build it is kept and given to later lookups,
// whatever key they ask for.
TEST(MdictLookup, LocatorLimitsAndFailuresAreReplayed) {
    MdictOpenOptions few;
    few.locator_entries = 5;
    auto f = open_entries(words(6), WriterOptions{}, few);
    auto first = lookup_key_matches(*f->file, "w001");
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().limit(), "locator_entries");
    EXPECT_EQ(first.error().requested(), 6u);
    EXPECT_EQ(first.error().maximum(), 5u);
    const std::uint64_t r0 = reads(*f);
    auto again = lookup_key_matches(*f->file, "w002");
    EXPECT_EQ(again.error(), first.error());
    EXPECT_EQ(reads(*f), r0);

    MdictOpenOptions narrow;
    // Exactly enough for three one-byte keys: 12 bytes each, 4 more and 3 of text make 43.
    narrow.locator_bytes = 12 * 3 + 4 + 3;
    auto g = open_entries({{"a", "1"}, {"b", "2"}, {"c", "3"}}, WriterOptions{}, narrow);
    // At 44 bytes the query is one over the limit. This is a fault of the query, not of the
    // locator, so the lookup of "b" after it still works.
    auto long_query = lookup_key_matches(*g->file, std::string(44, 'q'));
    ASSERT_FALSE(long_query);
    EXPECT_EQ(long_query.error().limit(), "normalized_query_bytes");
    EXPECT_EQ(long_query.error().requested(), 44u);
    EXPECT_TRUE(lookup_key_matches(*g->file, "b"));

    WriterOptions beyond;
    // The third key points far beyond the 63 bytes of records. Building the locator checks it, so
    // even "w000", whose own start is good, cannot be looked up.
    beyond.record_start_override[2] = 100000;
    auto h = open_entries(words(3), beyond);
    auto broken = lookup_key_matches(*h->file, "w000");
    ASSERT_FALSE(broken);
    EXPECT_TRUE(
        broken.error().message().starts_with("record start 100000 exceeds total record bytes"));
    EXPECT_EQ(lookup_key_matches(*h->file, "w001").error(), broken.error());
}

TEST(MdictLookup, ExactMatchOfANormalKeyLoadsNoBlock) {
    WriterOptions o;
    o.keys_per_block = 2;
    auto f = open_entries(words(20), o);
    // Built ahead of the baseline, because building reads key blocks and would hide what the
    // lookups cost.
    ASSERT_TRUE(ensure_key_locator(*f->file));
    const std::uint64_t r0 = reads(*f);
    bool exact = false;
    EXPECT_EQ(ordinals_of(*f->file, "w003", &exact), (std::vector<std::uint64_t>{3}));
    EXPECT_TRUE(exact);
    // Found by the folded form but not spelt like the key, and this too is decided without
    // reading.
    EXPECT_EQ(ordinals_of(*f->file, "W003", &exact), (std::vector<std::uint64_t>{3}));
    EXPECT_FALSE(exact);
    EXPECT_EQ(reads(*f), r0);
}

// Nothing is loaded beforehand, so the threads race to build the locator and fill the caches of
// one shared file.
TEST(MdictLookup, ConcurrentLookupsAndReads) {
    WriterOptions o;
    o.keys_per_block = 5;
    o.record_block_bytes = 100;
    auto entries = words(200);
    auto f = open_entries(entries, o);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                // 37 shares no factor with 200, so each thread visits 100 different keys; t * 11
                // gives each its own starting point.
                std::size_t k = (i * 37 + t * 11) % entries.size();
                auto r = lookup_first_record(*f->file, entries[k].key);
                if (!r || !*r || (*r)->text != entries[k].record) ++failures;
            }
        });
    // All threads must be done before the count is read and before the file and entries they refer
    // to go away.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace wordmere::mdx
