// Opening files of every variant, and the failures of broken ones.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include <fmt/format.h>

#include "mdict_writer.hpp"
#include "wordmere/mdx/file.hpp"

namespace wordmere::mdx {
namespace {

using testing::as_bytes;
using testing::build_mdict;
using testing::ByteVec;
using testing::MdictImage;
using testing::TempDir;
using testing::WriterEntry;
using testing::WriterOptions;

// Builds dictionary images in memory, writes them to a temporary directory and checks what opening
// them gives: layout and keys for intact files, error kind and text for broken ones. Images start
// from build_mdict over the entries made here, and faults are made by changing single sections
// before bytes() joins them. open_bytes takes the result through two opening routes and compares
// the outcomes, while all_keys decodes the key blocks of a file that opened. Open descriptors and
// the memory budget are the state watched for leftovers, so nothing else in the process may open
// files during a count.
std::vector<WriterEntry> sample_entries(std::size_t n, bool mdd = false) {
    std::vector<WriterEntry> out;
    for (std::size_t i = 0; i < n; ++i) {
        if (mdd)
            out.push_back({fmt::format("\\img\\p{:03}.png", i),
                           std::string("\x89PNG\0\x01", 6) + std::string(i % 7, 'z')});
        else
            out.push_back({fmt::format("word{:03}", i), fmt::format("<p>entry {} text</p>", i)});
    }
    return out;
}

// Stores the low `width` bytes of `value`, most significant first, and drops higher ones. With
// value 256 and width 4 the shifts are 24, 16, 8 and 0, giving 0, 0, 1, 0. The range offset to
// offset + width must already exist in `v`; the vector is not grown. Version 2 fields are patched
// with width 8, version 1 fields with width 4.
void set_be(ByteVec& v, std::size_t offset, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i)
        v[offset + i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
}

// Opens `bytes` twice: through open_mdict (counting descriptors) and through the layout reader
// with a budget the test can look at. Both must agree, and a failure must leave nothing behind.
struct Opened {
    // Holds either the open file or the error, so a test can look at both outcomes after the
    // helper has returned.
    MdictResult<std::unique_ptr<MdictFile>> file;
};

// The extension follows the kind, but the kind is also passed on explicitly, so a test can open an
// Mdx image as Mdd and expect a refusal.
Opened open_bytes(const ByteVec& bytes, MdictKind kind, MdictOpenOptions options = {}) {
    TempDir dir;
    std::string path = dir.write(kind == MdictKind::Mdx ? "d.mdx" : "d.mdd", bytes);
    // Counted after the file is written and before it is opened, so that a difference can only
    // come from the open.
    const int before = testing::open_descriptor_count();
    Opened out{open_mdict(path, kind, options)};
    // Only a failed open has to bring the count back; a successful one is still held in `out`
    // here.
    if (!out.file) {
        EXPECT_EQ(testing::open_descriptor_count(), before);
    }
    // The second route needs its own source. If that cannot be opened, the layout comparison is
    // skipped and only the result of open_mdict counts.
    auto source = open_mdict_source(path);
    if (source) {
        // The budget gets the same working_memory_bytes as the first route, so a fault that
        // depends on this limit appears in both.
        auto budget = MemoryBudget::create(options.working_memory_bytes);
        {
            // The layout lives in an inner scope because its reservations count against the
            // budget: they must be gone before the check that follows the scope.
            auto layout = read_mdict_layout(**source, kind, options, *budget);
            EXPECT_EQ(layout.has_value(), out.file.has_value());
            if (!layout) {
                // Checked while the failed result still exists: an error must not hold on to any
                // reserved bytes.
                EXPECT_EQ(budget->used(), 0u) << layout.error().describe();
            }
        }
        // Reached for good and broken files alike. For a good one it shows that destroying the
        // layout gave back each byte it had reserved.
        EXPECT_EQ(budget->used(), 0u);
    }
    return out;
}

// Decodes every key block of an opened file directly (the loaders come later).
std::vector<KeyEntry> all_keys(const MdictFile& f) {
    std::vector<KeyEntry> out;
    for (const auto& s : f.layout.key_blocks) {
        auto raw = read_source_range(*f.source, s.file_offset, s.compressed_size, "key block");
        EXPECT_TRUE(raw);
        auto content = decode_block("key block", raw->span(), s.decompressed_size, f.limits, true);
        EXPECT_TRUE(content) << content.error().describe();
        // The parser is stored in the layout, so this helper serves version 1 and version 2 files
        // without asking which one it has.
        auto entries = f.layout.key_block_parser(
            content->span(), s.entry_count, f.layout.total_record_bytes, f.layout.key_encoding);
        EXPECT_TRUE(entries) << entries.error().describe();
        // The index repeats the first and last key of each block. Comparing them with the decoded
        // entries shows that the index and the block agree, and that blocks were not swapped or
        // shifted.
        EXPECT_EQ(entries->front().key, s.first_key);
        EXPECT_EQ(entries->back().key, s.last_key);
        out.insert(out.end(), entries->begin(), entries->end());
    }
    return out;
}

// One row of the table of good files. `name` becomes part of the test name, so it may hold only
// letters, digits and underscores and must be unique. `attribute` is the Encoding text in the
// header and may differ from `encoding`, which is how the writer encodes the text; null leaves the
// attribute to the writer as absent.
struct Variant {
    const char* name;
    int version;
    MdictKind kind;
    TextEncoding encoding;
    const char* attribute;
    int block_type;
    bool compact;
    bool scramble;
};

class MdictOpenVariants : public ::testing::TestWithParam<Variant> {};

TEST_P(MdictOpenVariants, OpensAndDecodesItsKeys) {
    const Variant& v = GetParam();
    WriterOptions o;
    o.version = v.version;
    o.kind = v.kind;
    o.text_encoding = v.encoding;
    o.encoding_attribute = v.attribute ? std::optional<std::string>(v.attribute) : std::nullopt;
    // One block type is used for the key blocks, the record blocks and the key index together, so
    // a row tests stored or compressed data throughout and not a mix.
    o.key_block_type = o.record_block_type = o.key_index_type = v.block_type;
    o.compact = v.compact;
    o.scramble = v.scramble;
    // Ten entries at three a block give blocks of 3, 3, 3 and 1, hence the four key blocks
    // expected below, the last one only partly filled.
    o.keys_per_block = 3;
    o.record_block_bytes = 40;
    auto entries = sample_entries(10, v.kind == MdictKind::Mdd);
    // ASCII keys have the same bytes in GBK, GB18030, Big5 and UTF-8, so they would decode
    // correctly even with the wrong one of these encodings. One non-ASCII key makes the choice of
    // encoding matter. It breaks the sorted order of the list, which does no harm because keys are
    // compared by position.
    if (v.kind == MdictKind::Mdx && v.encoding != TextEncoding::Utf8)
        entries[4].key = "\xE4\xB8\xAD\xE6\x96\x87";  // 中文
    MdictOpenOptions options;
    // Verification is off by default, so it is turned on here to have the writer's checksums
    // tested as well.
    options.verify_checksums = true;
    auto opened = open_bytes(build_mdict(entries, o).bytes(), v.kind, options);
    ASSERT_TRUE(opened.file) << opened.file.error().describe();
    const MdictFile& f = **opened.file;
    EXPECT_EQ(f.layout.format_version, static_cast<std::uint32_t>(v.version));
    EXPECT_EQ(f.layout.entry_count, 10u);
    EXPECT_EQ(f.layout.key_blocks.size(), 4u);
    EXPECT_EQ(f.layout.compact_key_index, v.compact);
    // Scrambling the key index is announced in the header as the value 2; a plain file reads as 0.
    EXPECT_EQ(f.layout.header.encrypted, v.scramble ? 2 : 0);
    // Mdd keys are UTF-16LE whatever the header says. The row v2_mdd_scrambled carries the
    // attribute "garbage" and still has to open.
    EXPECT_EQ(f.layout.key_encoding, v.kind == MdictKind::Mdd ? TextEncoding::Utf16Le : v.encoding);
    // Only Mdx records are text and have an encoding; for Mdd the value must stay empty and not
    // fall back to a default.
    EXPECT_EQ(f.layout.record_encoding.has_value(), v.kind == MdictKind::Mdx);
    EXPECT_EQ(f.key_case_sensitive, v.kind == MdictKind::Mdd);
    auto keys = all_keys(f);
    // An assertion and not an expectation, because the loop below indexes `entries` by the size of
    // `keys`.
    ASSERT_EQ(keys.size(), entries.size());
    for (std::size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(keys[i].key, entries[i].key);
    EXPECT_EQ(keys[0].record_start, 0u);
    EXPECT_GT(f.budget->used(), 0u);
}

// The compact and the scrambled rows are all version 2. The attribute spellings vary on purpose of
// coverage: "UTF-16" and "utf-16le" both mean UTF-16LE, "GB2312" is read as GBK, and a missing
// attribute on an Mdx file means UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Files, MdictOpenVariants,
    ::testing::Values(
        Variant{"v2_utf8_zlib", 2, MdictKind::Mdx, TextEncoding::Utf8, "UTF-8", 2, false, false},
        Variant{"v2_no_encoding_stored", 2, MdictKind::Mdx, TextEncoding::Utf8, nullptr, 0, false,
                false},
        Variant{"v2_utf16", 2, MdictKind::Mdx, TextEncoding::Utf16Le, "UTF-16", 2, false, false},
        Variant{"v2_gbk", 2, MdictKind::Mdx, TextEncoding::Gbk, "GBK", 2, false, false},
        Variant{"v2_gb18030", 2, MdictKind::Mdx, TextEncoding::Gb18030, "GB18030", 0, false, false},
        Variant{"v2_big5", 2, MdictKind::Mdx, TextEncoding::Big5, "Big5", 2, false, false},
        Variant{"v2_compact", 2, MdictKind::Mdx, TextEncoding::Utf8, "UTF-8", 2, true, false},
        Variant{"v2_compact_utf16", 2, MdictKind::Mdx, TextEncoding::Utf16Le, "utf-16le", 2, true,
                false},
        Variant{"v2_scrambled", 2, MdictKind::Mdx, TextEncoding::Utf8, "UTF-8", 2, false, true},
        Variant{"v2_scrambled_utf16", 2, MdictKind::Mdx, TextEncoding::Utf16Le, "UTF-16", 0, false,
                true},
        Variant{"v2_mdd", 2, MdictKind::Mdd, TextEncoding::Utf16Le, nullptr, 2, false, false},
        Variant{"v2_mdd_scrambled", 2, MdictKind::Mdd, TextEncoding::Utf16Le, "garbage", 2, false,
                true},
        Variant{"v1_utf8_zlib", 1, MdictKind::Mdx, TextEncoding::Utf8, "UTF-8", 2, false, false},
        Variant{"v1_utf16_stored", 1, MdictKind::Mdx, TextEncoding::Utf16Le, "UTF-16", 0, false,
                false},
        Variant{"v1_gbk", 1, MdictKind::Mdx, TextEncoding::Gbk, "GB2312", 2, false, false},
        Variant{"v1_mdd", 1, MdictKind::Mdd, TextEncoding::Utf16Le, nullptr, 2, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A writer and a reader that share the same mistake would still agree with each other. This file
// comes from separate code, so it checks the reader's unscrambling against a second
// implementation.
TEST(MdictOpen, ScrambledFileWrittenFromThePublishedFormat) {
    // Made by tests/fixtures/make_scrambled_fixture.py, independently of our writer.
    const std::string path = std::string(WORDMERE_TEST_FIXTURES) + "/scrambled-v2.mdx";
    MdictOpenOptions options;
    options.verify_checksums = true;
    auto f = open_mdict(path, MdictKind::Mdx, options);
    ASSERT_TRUE(f) << f.error().describe();
    EXPECT_EQ((*f)->layout.header.encrypted, 2);
    EXPECT_EQ((*f)->layout.header.title, "Scrambled");
    ASSERT_EQ((*f)->layout.key_blocks.size(), 2u);
    EXPECT_EQ((*f)->layout.key_blocks[0].first_key, "apple");
    EXPECT_EQ((*f)->layout.key_blocks[0].last_key, "banana");
    EXPECT_EQ((*f)->layout.key_blocks[1].first_key, "cherry");
    EXPECT_EQ((*f)->layout.key_blocks[1].last_key, "date");
    auto keys = all_keys(**f);
    // Two blocks of two keys each; the size has to be certain before keys[3] is read.
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys[3].key, "date");

    // The key of that file's index block, as the script computed it with its own RIPEMD-128:
    // the stored checksum bytes 95 8c 09 35 followed by 95 36 00 00.
    const std::uint8_t message[8] = {0x95, 0x8c, 0x09, 0x35, 0x95, 0x36, 0x00, 0x00};
    // The hash is checked on its own, so that a failure here points at ripemd128, while a failure
    // only above points at how the key is applied.
    auto key = ripemd128(std::as_bytes(std::span(message)));
    std::string hex;
    for (auto b : key)
        hex += fmt::format("{:02x}", b);
    EXPECT_EQ(hex, "9caba97d0b61e212e904b8dee8ec0ab8");
}

TEST(MdictOpen, ScrambledIndexKeepsItsPrefixAndChecksumsThePlainContent) {
    WriterOptions o;
    o.scramble = true;
    // Both images are built from the same entries and differ only in `scramble`, so any difference
    // between the two indexes is due to the scrambling.
    MdictImage image = build_mdict(sample_entries(6), o);
    WriterOptions plain_options;
    MdictImage plain = build_mdict(sample_entries(6), plain_options);
    // Only the payload differs; the type word and the checksum of the plain content stay.
    ASSERT_EQ(image.key_index.size(), plain.key_index.size());
    // These eight bytes must stay readable, since the checksum among them is part of what the key
    // is derived from.
    EXPECT_TRUE(
        std::equal(image.key_index.begin(), image.key_index.begin() + 8, plain.key_index.begin()));
    EXPECT_NE(image.key_index, plain.key_index);
    ByteVec unscrambled = image.key_index;
    // Works in place, hence the copy: `image` is still needed in its scrambled form below.
    unscramble_key_index(
        std::span(reinterpret_cast<std::byte*>(unscrambled.data()), unscrambled.size()));
    EXPECT_EQ(unscrambled, plain.key_index);
    // Read unscrambled, the same file fails its index checksum.
    MdictImage wrong = image;
    // Only the header is replaced. With Encrypted="No" the reader takes the index as it stands,
    // although its payload is still scrambled.
    wrong.header = testing::header_section(
        "<Dictionary GeneratedByEngineVersion=\"2.0\" Encrypted=\"No\" Encoding=\"UTF-8\"/>");
    MdictOpenOptions verify;
    verify.verify_checksums = true;
    auto opened = open_bytes(wrong.bytes(), MdictKind::Mdx, verify);
    ASSERT_FALSE(opened.file);
}

TEST(MdictOpen, CompactAndStandardKeywordChecksums) {
    WriterOptions o;
    o.compact = true;
    MdictImage compact = build_mdict(sample_entries(5), o);
    // No options are given: the reader has to recognise the compact index by itself.
    auto ok = open_bytes(compact.bytes(), MdictKind::Mdx);
    ASSERT_TRUE(ok.file);
    EXPECT_TRUE((*ok.file)->layout.compact_key_index);

    MdictImage standard = build_mdict(sample_entries(5), WriterOptions{});
    // Byte 43 belongs to the checksum that closes the keyword header. Flipping bits there leaves
    // the counts and lengths before it intact, so the file can still be read when nobody verifies.
    standard.keyword_header[43] ^= 0x55;
    auto off = open_bytes(standard.bytes(), MdictKind::Mdx);
    ASSERT_TRUE(off.file) << off.file.error().describe();
    EXPECT_FALSE((*off.file)->layout.compact_key_index);
    MdictOpenOptions verify;
    verify.verify_checksums = true;
    // The same bytes as before, now with verification on: the damaged checksum alone decides
    // between success and failure.
    auto on = open_bytes(standard.bytes(), MdictKind::Mdx, verify);
    ASSERT_FALSE(on.file);
    EXPECT_EQ(on.file.error().kind(), MdictErrorKind::ChecksumMismatch);
    EXPECT_EQ(on.file.error().what(), "keyword section header");

    // A compact index read as standard: a wrong checksum with verification off.
    compact.keyword_header[43] ^= 0x55;
    auto misread = open_bytes(compact.bytes(), MdictKind::Mdx);
    ASSERT_FALSE(misread.file);
}

// A dictionary without entries is a valid file with zero counts and no key blocks, unlike a file
// of zero bytes, which the table of faults expects to be refused.
TEST(MdictOpen, EmptyDictionaryOpens) {
    auto image = build_mdict({}, WriterOptions{});
    auto opened = open_bytes(image.bytes(), MdictKind::Mdx);
    ASSERT_TRUE(opened.file) << opened.file.error().describe();
    EXPECT_EQ((*opened.file)->layout.entry_count, 0u);
    EXPECT_EQ((*opened.file)->layout.total_record_bytes, 0u);
    EXPECT_TRUE((*opened.file)->layout.key_blocks.empty());
}

// The extra 100 bytes lie outside every length the file declares. The case record_blocks_sum below
// differs in that the declared length covers the extra byte, and there the open fails.
TEST(MdictOpen, TrailingBytesAfterTheRecordBlocksAreIgnored) {
    ByteVec bytes = build_mdict(sample_entries(5), WriterOptions{}).bytes();
    bytes.insert(bytes.end(), 100, 0xAB);
    EXPECT_TRUE(open_bytes(bytes, MdictKind::Mdx).file);
}

TEST(MdictOpen, BudgetHoldsTheLayoutAndReturnsToZero) {
    WriterOptions o;
    TempDir dir;
    std::string path = dir.write("d.mdx", build_mdict(sample_entries(20), o).bytes());
    std::weak_ptr<MemoryBudget> weak;
    {
        auto f = open_mdict(path, MdictKind::Mdx, {});
        ASSERT_TRUE(f);
        const auto& layout = (*f)->layout;
        // Equality, and not just an upper bound, shows that buffers used only while opening have
        // given their bytes back and that only the three parts of the layout are still charged.
        EXPECT_EQ((*f)->budget->used(), layout.header_reservation.bytes() +
                                            layout.keyword_reservation.bytes() +
                                            layout.record_reservation.bytes());
        // The index of record blocks is charged at 32 bytes a block, so three blocks would account
        // for 96.
        EXPECT_EQ(layout.record_reservation.bytes(), 32u * layout.record_blocks.size());
        // A weak pointer does not keep the budget alive. If it has expired after the scope, no
        // other owner was left behind when the file was destroyed.
        weak = (*f)->budget;
    }
    EXPECT_TRUE(weak.expired());
}

// Opening a broken file fails with its own kind and text, leaving nothing behind.
struct Fault {
    const char* name;
    // A function and not finished bytes, so that each image is built only when its case runs.
    std::function<ByteVec()> bytes;
    MdictKind kind;
    MdictErrorKind error;
    std::string text;  // the message, or the label / limit for kinds that carry one
    MdictOpenOptions options{};
};

// Kinds that carry a label or the name of a limit give it through what(); for the others the whole
// message is the text. The expected strings in the table depend on this split, so a new kind in
// the table has to be placed on the right side.
std::string text_of(const MdictError& e) {
    switch (e.kind()) {
        case MdictErrorKind::Truncated:
        case MdictErrorKind::AllocationFailed:
        case MdictErrorKind::ChecksumMismatch:
        case MdictErrorKind::InvalidText:
        case MdictErrorKind::LimitExceeded:
            return std::string(e.what());
        default:
            return std::string(e.message());
    }
}

// Builds a good image, lets `change` damage it and joins the sections. Nothing is repaired
// afterwards: a change that alters the keyword header calls fix_keyword_checksum itself, so that
// the edited field stays the only thing wrong.
ByteVec with(std::function<void(MdictImage&)> change, WriterOptions o = {},
             std::size_t entries = 6) {
    MdictImage image = build_mdict(sample_entries(entries), o);
    change(image);
    return image.bytes();
}

WriterOptions v1() {
    WriterOptions o;
    o.version = 1;
    return o;
}

// Each case must get past the checks that come before the one it aims at, so several of them
// adjust more than one field. The offsets edited in the version 2 keyword header are 0 for the
// block count, 8 for the entry count, 16 for the decoded index length and 24 for its stored
// length.
std::vector<Fault> faults() {
    // Each set of options lowers one limit and keeps the defaults for the rest, so the limit named
    // in the error is the one that was lowered.
    MdictOpenOptions small_budget;
    small_budget.working_memory_bytes = 2000;
    MdictOpenOptions small_index;
    small_index.key_index_bytes = 20;
    MdictOpenOptions small_records;
    small_records.record_index_bytes = 8;
    MdictOpenOptions small_header;
    // Sixteen bytes are eight UTF-16LE code units, fewer than the eleven that "<Dictionary" alone
    // needs.
    small_header.header_xml_bytes = 16;
    MdictOpenOptions few_entries;
    // The default blocks hold four and two of the six entries, so a limit of one is exceeded by
    // the first block already.
    few_entries.keyword_block_entries = 1;
    MdictOpenOptions little_metadata;
    little_metadata.block_metadata_bytes = 87;
    return {
        {"empty", [] { return ByteVec{}; }, MdictKind::Mdx, MdictErrorKind::Invalid,
         "empty input file"},
        {"short",
         [] {
             // Two bytes, while the length field at the start of the file takes four.
             return ByteVec{0, 0};
         },
         MdictKind::Mdx, MdictErrorKind::Truncated, "header length"},
        {"header_past_end", [] { return ByteVec{0, 0, 1, 0, '<', 0}; }, MdictKind::Mdx,
         MdictErrorKind::Truncated, "header section"},
        {"header_odd", [] { return ByteVec{0, 0, 0, 3, '<', 0, 'x', 0, 0, 0, 0}; }, MdictKind::Mdx,
         MdictErrorKind::Invalid, "header XML length is not UTF-16LE aligned"},
        {"header_limit", [] { return build_mdict(sample_entries(2), {}).bytes(); }, MdictKind::Mdx,
         MdictErrorKind::LimitExceeded, "header_xml_bytes", small_header},
        {"wrong_kind", [] { return build_mdict(sample_entries(2), {}).bytes(); }, MdictKind::Mdd,
         MdictErrorKind::Invalid, "unexpected top-level header tag"},
        {"refused_encoding",
         [] {
             WriterOptions o;
             o.encoding_attribute = "latin1";
             return build_mdict(sample_entries(2), o).bytes();
         },
         MdictKind::Mdx, MdictErrorKind::Unsupported,
         "ISO8859-1 text encoding (MDict byte semantics unresolved)"},
        {"v1_scrambled",
         [] {
             WriterOptions o = v1();
             o.attributes = {};
             MdictImage image = build_mdict(sample_entries(2), o);
             // Only the header claims encryption; the body is an ordinary version 1 body. The
             // refusal therefore rests on the attribute and the version, not on data that failed
             // to decode.
             image.header = testing::header_section(
                 "<Dictionary GeneratedByEngineVersion=\"1.2\" Encrypted=\"2\"/>");
             return image.bytes();
         },
         MdictKind::Mdx, MdictErrorKind::Unsupported, "encrypted MDict version 1 keyword sections"},
        {"generated_3",
         [] {
             WriterOptions o;
             o.generated_by = "3.0";
             return build_mdict(sample_entries(2), o).bytes();
         },
         MdictKind::Mdx, MdictErrorKind::Unsupported,
         "MDict format major version other than 1 or 2"},
        {"blocks_exceed_entries",
         [] {
             return with([](MdictImage& i) {
                 // Six entries make two key blocks. Lowering the entry count to 1 leaves more
                 // blocks than entries, which cannot be since a block holds at least one.
                 set_be(i.keyword_header, 8, 1, 8);
                 testing::fix_keyword_checksum(i, false);
             });
         },
         MdictKind::Mdx, MdictErrorKind::InvalidMessage,
         "keyword block count 2 exceeds entry count 1"},
        {"index_cannot_hold_blocks",
         [] {
             return with([](MdictImage& i) {
                 // Five blocks stay within the six entries, so the check of blocks against entries
                 // passes. The length of 100 then leaves 20 bytes a block, while the fixed fields
                 // of one index entry take 30 (8 + 2 + 1 + 2 + 1 + 16).
                 set_be(i.keyword_header, 0, 5, 8);
                 set_be(i.keyword_header, 16, 100, 8);
                 testing::fix_keyword_checksum(i, false);
             });
         },
         MdictKind::Mdx, MdictErrorKind::InvalidMessage,
         "keyword index length 100 cannot contain 5 blocks"},
        {"index_block_too_small",
         [] {
             return with([](MdictImage& i) {
                 // The stored length includes the type word and the checksum, eight bytes in all,
                 // so 7 is the largest value that is too small.
                 set_be(i.keyword_header, 24, 7, 8);
                 testing::fix_keyword_checksum(i, false);
             });
         },
         MdictKind::Mdx, MdictErrorKind::InvalidMessage,
         "keyword index block is 7 bytes; at least 8 are required"},
        {"key_index_limit", [] { return build_mdict(sample_entries(6), {}).bytes(); },
         MdictKind::Mdx, MdictErrorKind::LimitExceeded, "key_index_decompressed_bytes",
         small_index},
        {"v1_key_index_limit", [] { return build_mdict(sample_entries(6), v1()).bytes(); },
         MdictKind::Mdx, MdictErrorKind::LimitExceeded, "key_index_bytes", small_index},
        {"metadata_limit", [] { return build_mdict(sample_entries(6), {}).bytes(); },
         MdictKind::Mdx, MdictErrorKind::LimitExceeded, "keyword_block_metadata_bytes",
         little_metadata},
        {"entries_limit", [] { return build_mdict(sample_entries(6), {}).bytes(); }, MdictKind::Mdx,
         MdictErrorKind::LimitExceeded, "keyword_block_entries", few_entries},
        {"zero_entry_block",
         [] {
             // The writer's index for 4 + 2 entries; the last block's count becomes 0.
             WriterOptions o;
             // A stored index keeps its content uncompressed, so a field can be patched at a
             // computed offset.
             o.key_index_type = 0;
             return with(
                 [](MdictImage& i) {
                     // Stored index: find the second block's entry count (after the first entry).
                     ByteVec& idx = i.key_index;
                     // One index entry: the entry count (8), then the first and the last key, each
                     // with a length (2), seven characters such as word000 and a terminator (1),
                     // then two sizes of 8 bytes. That makes 44, so with the 8-byte block prefix
                     // the second entry starts at 52.
                     std::size_t first_len = 8 + 2 + 7 + 1 + 2 + 7 + 1 + 16;
                     set_be(idx, 8 + first_len, 0, 8);
                     // The total is lowered to 4 to match 4 + 0. Otherwise the header would also
                     // disagree with the sum of the block counts, and the file would have two
                     // faults.
                     set_be(i.keyword_header, 8, 4, 8);
                     testing::fix_keyword_checksum(i, false);
                 },
                 o);
         },
         MdictKind::Mdx, MdictErrorKind::InvalidMessage,
         "keyword blocks must contain at least one entry"},
        {"bad_terminator",
         [] {
             WriterOptions o;
             o.key_index_type = 0;
             // Offset 25 is reached after the block prefix (8), the entry count (8), the key
             // length (2) and the seven characters of word000. The index checksum is left stale,
             // which passes only because verification is off.
             return with([](MdictImage& i) { i.key_index[8 + 8 + 2 + 7] = 'x'; }, o);
         },
         MdictKind::Mdx, MdictErrorKind::Invalid, "invalid keyword block first-key terminator"},
        {"index_trailing",
         [] {
             WriterOptions o;
             o.key_index_type = 0;
             return with(
                 [](MdictImage& i) {
                     i.key_index.push_back(0);
                     // Both lengths have to grow with the extra byte. The decoded length leaves
                     // out the 8-byte prefix and the stored length includes it; with both
                     // consistent, the surplus shows only after the last block entry has been
                     // parsed.
                     set_be(i.keyword_header, 16, i.key_index.size() - 8, 8);
                     set_be(i.keyword_header, 24, i.key_index.size(), 8);
                     testing::fix_keyword_checksum(i, false);
                 },
                 o);
         },
         MdictKind::Mdx, MdictErrorKind::InvalidMessage, "keyword index has 1 trailing bytes"},
        {"key_entry_count_mismatch",
         [] {
             return with([](MdictImage& i) {
                 // Raised and not lowered, so that the two blocks still fit within the entry
                 // count; the blocks themselves add up to 4 + 2 = 6.
                 set_be(i.keyword_header, 8, 7, 8);
                 testing::fix_keyword_checksum(i, false);
             });
         },
         MdictKind::Mdx, MdictErrorKind::InvalidMessage,
         "keyword entry count mismatch: header=7, summed=6"},
        {"key_blocks_cut",
         [] {
             return with([](MdictImage& i) {
                 i.key_blocks.resize(10);
                 // The sections after the key blocks have to go too, or their bytes would fill the
                 // declared range and the file would not be too short.
                 i.record_header.clear();
                 i.record_index.clear();
                 i.record_blocks.clear();
             });
         },
         MdictKind::Mdx, MdictErrorKind::Truncated, "keyword block section"},
        {"record_index_mismatch",
         [] {
             return with([](MdictImage& i) {
                 // An index entry takes 16 bytes in version 2, so three blocks call for 48; the
                 // length of 47 is one short.
                 set_be(i.record_header, 0, 3, 8);
                 set_be(i.record_header, 16, 47, 8);
             });
         },
         MdictKind::Mdx, MdictErrorKind::InvalidMessage,
         "record index length mismatch: header=47, expected=48"},
        {"v1_record_index_mismatch",
         [] { return with([](MdictImage& i) { set_be(i.record_header, 8, 9, 4); }, v1()); },
         MdictKind::Mdx, MdictErrorKind::InvalidMessage,
         "record index length mismatch: header=9, expected=16"},
        {"record_index_limit", [] { return build_mdict(sample_entries(6), {}).bytes(); },
         MdictKind::Mdx, MdictErrorKind::LimitExceeded, "record_index_bytes", small_records},
        {"record_blocks_sum",
         [] {
             return with([](MdictImage& i) {
                 // The length is written before the byte is appended. In the other order size() +
                 // 1 would be two above the original size and reach past the end of the file. As
                 // it stands the file is long enough, and only the sum of the block sizes in the
                 // index disagrees.
                 set_be(i.record_header, 24, i.record_blocks.size() + 1, 8);
                 i.record_blocks.push_back(0);
             });
         },
         MdictKind::Mdx, MdictErrorKind::InvalidMessage, "record blocks length mismatch"},
        {"record_block_7",
         [] { return with([](MdictImage& i) { set_be(i.record_index, 0, 7, 8); }); },
         MdictKind::Mdx, MdictErrorKind::InvalidMessage,
         "record block is 7 bytes; at least 8 are required"},
        {"entry_count_mismatch",
         [] { return with([](MdictImage& i) { set_be(i.record_header, 8, 9, 8); }, {}, 10); },
         MdictKind::Mdx, MdictErrorKind::InvalidMessage,
         "entry count mismatch between key index (10) and record index (9)"},
        {"record_blocks_cut",
         [] {
             // Leaves each header and index as it was, so the lack of one byte shows only when the
             // declared end is compared with the file size.
             return with([](MdictImage& i) { i.record_blocks.resize(i.record_blocks.size() - 1); });
         },
         MdictKind::Mdx, MdictErrorKind::Truncated, "record block section"},
        {"small_budget", [] { return build_mdict(sample_entries(6), {}).bytes(); }, MdictKind::Mdx,
         MdictErrorKind::LimitExceeded, "working_memory_bytes", small_budget},
    };
}

TEST(MdictOpen, BrokenFilesFailWithTheirKindAndText) {
    for (const auto& f : faults()) {
        auto opened = open_bytes(f.bytes(), f.kind, f.options);
        // Stops the whole loop, since error() may not be read from a successful result; cases
        // after this one then do not run.
        ASSERT_FALSE(opened.file) << f.name;
        EXPECT_EQ(opened.file.error().kind(), f.error)
            << f.name << ": " << opened.file.error().describe();
        std::string got = text_of(opened.file.error());
        // This message goes on after the fixed words, so only its beginning is compared.
        if (f.text == "record blocks length mismatch")
            EXPECT_TRUE(got.starts_with(f.text)) << f.name << ": " << got;
        else
            EXPECT_EQ(got, f.text) << f.name;
    }
}

TEST(MdictOpen, ErrorContextValues) {
    auto cut = with([](MdictImage& i) { i.record_blocks.resize(i.record_blocks.size() - 1); });
    auto e = open_bytes(cut, MdictKind::Mdx).file.error();
    // Exactly one byte was cut, so the two values must differ by one, whatever size the record
    // blocks have.
    EXPECT_EQ(e.needed(), e.available() + 1);
    auto header = open_bytes(ByteVec{0, 0, 1, 0, '<', 0}, MdictKind::Mdx).file.error();
    // The length bytes 0, 0, 1, 0 read as 256. With the four bytes of the length itself and four
    // of checksum after the text that makes 264, counted from the start of the file, of which six
    // exist.
    EXPECT_EQ(header.needed(), 264u);
    EXPECT_EQ(header.available(), 6u);
}

TEST(MdictOpen, EngineVersions) {
    struct Case {
        const char* generated;
        const char* required;  // nullptr: absent
        MdictErrorKind kind;   // Invalid with an empty text: opens
        const char* message;
    };
    // An absent RequiredEngineVersion is accepted but an empty one is malformed, so nullptr and ""
    // are different cases. Only the major number selects the format: "02" and "2.0.1" both mean 2.
    // A number too large for 32 bits, such as 99999999999, is reported as malformed and not
    // wrapped.
    const Case cases[] = {
        {"2.0", nullptr, MdictErrorKind::Invalid, ""},
        {"2.0", "1.0", MdictErrorKind::Invalid, ""},
        {"02", nullptr, MdictErrorKind::Invalid, ""},
        {"2.0.1", "2", MdictErrorKind::Invalid, ""},
        {"1.2", "2.0", MdictErrorKind::Invalid,
         "GeneratedByEngineVersion 1 conflicts with RequiredEngineVersion"},
        {"2.0", "0.9", MdictErrorKind::Invalid,
         "RequiredEngineVersion must have a non-zero major version"},
        {"3.0", nullptr, MdictErrorKind::Unsupported,
         "MDict format major version other than 1 or 2"},
        {"2.0", "4.1", MdictErrorKind::Unsupported,
         "required MDict engine major version other than 1 or 2"},
        {"2.", nullptr, MdictErrorKind::Invalid, "malformed GeneratedByEngineVersion"},
        {".2", nullptr, MdictErrorKind::Invalid, "malformed GeneratedByEngineVersion"},
        {"2..0", nullptr, MdictErrorKind::Invalid, "malformed GeneratedByEngineVersion"},
        {"v2.0", nullptr, MdictErrorKind::Invalid, "malformed GeneratedByEngineVersion"},
        {" 2.0", nullptr, MdictErrorKind::Invalid, "malformed GeneratedByEngineVersion"},
        {"99999999999.0", nullptr, MdictErrorKind::Invalid, "malformed GeneratedByEngineVersion"},
        {"", nullptr, MdictErrorKind::Invalid, "malformed GeneratedByEngineVersion"},
        {"2.0", "", MdictErrorKind::Invalid, "malformed RequiredEngineVersion"},
    };
    for (const auto& c : cases) {
        // The body is a version 2 body in every case, so the cases that open need a generated
        // major version of 2; only the header text changes.
        MdictImage image = build_mdict(sample_entries(3), WriterOptions{});
        std::string xml =
            fmt::format("<Dictionary GeneratedByEngineVersion=\"{}\"{}/>", c.generated,
                        c.required ? fmt::format(" RequiredEngineVersion=\"{}\"", c.required) : "");
        image.header = testing::header_section(xml);
        auto opened = open_bytes(image.bytes(), MdictKind::Mdx);
        if (std::string_view(c.message).empty()) {
            ASSERT_TRUE(opened.file) << xml << ": " << opened.file.error().describe();
            EXPECT_EQ((*opened.file)->layout.format_version, 2u);
            continue;
        }
        ASSERT_FALSE(opened.file) << xml;
        EXPECT_EQ(opened.file.error().kind(), c.kind) << xml;
        EXPECT_EQ(opened.file.error().message(), c.message) << xml;
    }
}

TEST(MdictOpen, FileUrls) {
    struct Case {
        const char* input;
        const char* path;  // nullptr: refused with `message`
        const char* message;
    };
    const Case cases[] = {
        {"file:///C:/Dict/a%20b.mdx", "C:/Dict/a b.mdx", nullptr},
        {"file://localhost/x.mdx", "/x.mdx", nullptr},
        {"file://LOCALHOST/x.mdx", "/x.mdx", nullptr},
        {"file://", "/", nullptr},
        {"file://localhost", "/", nullptr},
        {"file:///a%2Fb", "/a/b", nullptr},
        {"file:///a+b?c#d", "/a+b?c#d", nullptr},
        {"FILE:///x.mdx", "FILE:///x.mdx", nullptr},
        {"File:///x.mdx", "File:///x.mdx", nullptr},
        {"/plain/path.mdx", "/plain/path.mdx", nullptr},
        {"file://server/share/x.mdx", nullptr,
         "file URL names the remote host server, which is not a local dictionary"},
        {"file:///a%2", nullptr, "file URL contains a malformed percent-escape"},
        {"file:///a%", nullptr, "file URL contains a malformed percent-escape"},
        {"file:///a%g1", nullptr, "file URL contains a malformed percent-escape"},
        {"file:///%FF.mdx", nullptr, "file URL does not decode to valid UTF-8"},
    };
    for (const auto& c : cases) {
        auto r = input_path_from_file_url(c.input);
        if (c.path) {
            ASSERT_TRUE(r) << c.input;
            EXPECT_EQ(*r, c.path);
        } else {
            ASSERT_FALSE(r) << c.input;
            EXPECT_EQ(r.error().kind(), MdictErrorKind::InvalidMessage);
            EXPECT_EQ(r.error().message(), c.message);
        }
    }
    // Not UTF-8: the input is the path itself.
    std::string raw = "file:///\xFF";
    // Compare the case %FF above: an escape that decodes to a bad byte is refused, but a bad byte
    // in the input itself means that the input is not treated as a URL.
    EXPECT_EQ(*input_path_from_file_url(raw), raw);
}

TEST(MdictOpen, OpensThroughAFileUrl) {
    TempDir dir;
    std::string path = dir.write("a b.mdx", build_mdict(sample_entries(3), {}).bytes());
    // The directory path has to begin with a slash, otherwise its first part would be read as a
    // host name.
    std::string url = "file://" + dir.path() + "/a%20b.mdx";
    auto f = open_mdx_with_defaults(url);
    ASSERT_TRUE(f) << f.error().describe();
    // The source reports the decoded path, with a real space, and not the URL it was opened with.
    EXPECT_EQ((*f)->source->path(), path);
}

TEST(MdictOpen, RefusesWhatIsNotARegularFile) {
    TempDir dir;
    // Taken once for all three refusals, so a descriptor left open by any of them shows in the
    // last check.
    const int before = testing::open_descriptor_count();
    std::string fifo = dir.path() + "/dictionary.mdx";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A FIFO without a writer must neither block the open nor be read.
    auto f = open_mdx_with_defaults(fifo);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().kind(), MdictErrorKind::Io);
    EXPECT_EQ(f.error().io_kind(), IoKind::NotRegularFile);
    auto d = open_mdx_with_defaults(dir.path());
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().io_kind(), IoKind::NotRegularFile);
    auto missing = open_mdx_with_defaults(dir.path() + "/missing.mdx");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), MdictErrorKind::Io);
    EXPECT_EQ(missing.error().io_kind(), IoKind::NotFound);
    // A missing file may exist at the next attempt, so this error must not be marked as one that
    // would recur for the same input.
    EXPECT_FALSE(missing.error().is_deterministic());
    EXPECT_EQ(testing::open_descriptor_count(), before);
}

TEST(MdictSource, ReadsExactRanges) {
    TempDir dir;
    std::string path = dir.write("r.bin", ByteVec{1, 2, 3, 4, 5});
    auto source = open_mdict_source(path);
    ASSERT_TRUE(source);
    // Offset 2 and length 3 end exactly at the fifth and last byte, the longest range allowed from
    // there.
    auto whole = read_source_range(**source, 2, 3, "header section");
    ASSERT_TRUE(whole);
    EXPECT_EQ(testing::to_vec(whole->span()), (ByteVec{3, 4, 5}));
    auto over = read_source_range(**source, 2, 4, "header section");
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind(), MdictErrorKind::Truncated);
    EXPECT_EQ(over.error().needed(), 4u);
    EXPECT_EQ(over.error().available(), 3u);
    auto past = read_source_range(**source, 9, 1, "x");
    // For an offset past the end the available count is 0; a plain unsigned 5 - 9 would give a
    // huge number.
    EXPECT_EQ(past.error().available(), 0u);
    // The largest offset plus 2 wraps around to 1, which would look like an end within the file.
    // The sum has to be checked for overflow before it is compared with the size.
    auto wrap = read_source_range(**source, std::numeric_limits<std::uint64_t>::max(), 2, "x");
    EXPECT_EQ(wrap.error().message(), "source range overflow");
}

}  // namespace
}  // namespace wordmere::mdx
