// Budget, checksums, RIPEMD-128, blocks, text encodings and the header parser.

#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>
#include <zlib.h>

#include "mdict_writer.hpp"
#include "wordmere/mdx/format.hpp"
#include "wordmere/mdx/sections.hpp"

namespace wordmere::mdx {
namespace {

using testing::as_bytes;
using testing::ByteVec;

// Checks the building blocks of the MDict reader one by one, from memory accounting and checksums
// up to the parsed header. Most tests run a table of inputs with the expected value or the exact
// error text, so rewording an error message breaks them. Blocks, header sections and encoded texts
// come from the test writer; malformed input is typed as raw bytes or made by changing a byte or
// two of a good block. The header tests go through `header_of`, which also checks that parsing
// gives back the working memory it reserved.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(MdictBudget, ReservesUpToTheLimitAndReleasesExactly) {
    auto budget = MemoryBudget::create(100);
    auto sixty = budget->reserve(60);
    ASSERT_TRUE(sixty);
    {
        // The refusal reports the total that would have been in use, 60 + 41 = 101, and not the 41
        // asked for.
        auto over = budget->reserve(41);
        ASSERT_FALSE(over);
        EXPECT_EQ(over.error().kind(), MdictErrorKind::LimitExceeded);
        EXPECT_EQ(over.error().limit(), "working_memory_bytes");
        EXPECT_EQ(over.error().requested(), 101u);
        EXPECT_EQ(over.error().maximum(), 100u);
        // A refusal by the shared budget depends on what else is reserved at that moment: the same
        // request could succeed once `sixty` is released. That is why it does not count as
        // deterministic.
        EXPECT_FALSE(over.error().is_deterministic());
        // A refused reservation must leave the count as it was, or the 40 below would no longer
        // fit exactly.
        EXPECT_EQ(budget->used(), 60u);
        auto forty = budget->reserve(40);
        ASSERT_TRUE(forty);
        EXPECT_EQ(budget->used(), 100u);
        // Zero bytes are granted even with the budget full at 100 of 100.
        EXPECT_TRUE(budget->reserve(0));
    }
    // `forty` went out of scope with the block, and its destructor returned exactly its own 40
    // bytes.
    EXPECT_EQ(budget->used(), 60u);
    // 60 + kMax does not fit in 64 bits. The sum must saturate at kMax; a wrapped sum would be 59
    // and would pass the limit check.
    auto huge = budget->reserve(kMax);
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().requested(), kMax);
    sixty->reset();
    EXPECT_EQ(budget->used(), 0u);
}

TEST(MdictBudget, ConcurrentReservationsNeverPassTheLimit) {
    auto budget = MemoryBudget::create(1000);
    std::atomic<std::uint64_t> granted{0};
    std::vector<std::thread> threads;
    // One list for each thread, sized before the threads start, so the pushes need no lock. The
    // lists also keep the reservations alive; dropping them in the loop would return the memory at
    // once and the total would never build up.
    std::vector<std::vector<MemoryReservation>> kept(4);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Together the threads ask for 4 * 500 * 3 = 6000 bytes, far more than the limit, so
            // the budget is sure to fill up whatever the scheduling.
            for (int i = 0; i < 500; ++i) {
                auto r = budget->reserve(3);
                if (r) {
                    granted += 3;
                    kept[t].push_back(std::move(*r));
                }
                EXPECT_LE(budget->used(), 1000u);
            }
        });
    for (auto& t : threads)
        t.join();
    // Compared only after the joins, when no thread can be between its reservation and its
    // addition to `granted`.
    EXPECT_EQ(budget->used(), granted.load());
    // 333 grants of 3 bytes make 999; one more would need 1002, so the last byte of the 1000 stays
    // unused.
    EXPECT_EQ(granted.load(), 999u);
    kept.clear();
    EXPECT_EQ(budget->used(), 0u);
}

TEST(MdictError, DeterministicKinds) {
    EXPECT_FALSE(MdictError::io(IoKind::Other, 5, "x").is_deterministic());
    EXPECT_FALSE(MdictError::allocation_failed("x", 1).is_deterministic());
    // Unlike the refusal by `working_memory_bytes` above, a limit on the file's own contents fails
    // the same way at each attempt, so the answer depends on the name of the limit as well as on
    // the kind.
    EXPECT_TRUE(MdictError::limit_exceeded("locator_entries", 2, 1).is_deterministic());
    EXPECT_TRUE(MdictError::invalid_message("m").is_deterministic());
    EXPECT_TRUE(MdictError::truncated("x", 1, 0).is_deterministic());
    EXPECT_TRUE(MdictError::checksum_mismatch("x", 1, 2).is_deterministic());
}

TEST(MdictAdler32, KnownValues) {
    // Adler-32 starts from 1, so the checksum of no bytes is 1. The empty blocks further down rely
    // on this value.
    EXPECT_EQ(adler32({}), 1u);
    std::string w = "Wikipedia";
    EXPECT_EQ(adler32(std::as_bytes(std::span(w))), 0x11E60398u);
    // The largest byte value over a long input makes the running sums grow fastest, which would
    // expose a modulo reduction done too late. zlib's own function, reached through the leading
    // `::`, gives the expected value.
    ByteVec big(100000, 0xFF);
    EXPECT_EQ(adler32(as_bytes(big)), ::adler32(1, big.data(), big.size()));
}

// Two lower-case digits for each byte with leading zeros kept, so the 16 bytes always give 32
// characters that compare directly with the published digests.
std::string hex(const std::array<std::uint8_t, 16>& d) {
    std::string out;
    for (auto b : d)
        out += fmt::format("{:02x}", b);
    return out;
}

TEST(MdictRipemd128, PublishedTestVectors) {
    struct Case {
        std::string input;
        const char* digest;
    };
    // The lengths matter for the padding: the 56-byte input leaves no room in its 64-byte block
    // for the 0x80 byte and the 8-byte length, so the padding runs into a second block. The
    // million-byte input covers many blocks.
    const Case cases[] = {
        {"", "cdf26213a150dc3ecb610f18f6b38b46"},
        {"a", "86be7afa339d0fc7cfc785e72f578d33"},
        {"abc", "c14a12199c66e4ba84636b0f69144c77"},
        {"message digest", "9e327b3d6e523062afc1132d7df9d1b8"},
        {"abcdefghijklmnopqrstuvwxyz", "fd2aa607f71dc8f510714922b371834e"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "a1aa0689d0fafa2ddc22e88b49133a06"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d1e959eb179c911faea4624c60c5c702"},
        {std::string(1000000, 'a'), "4a7f5723f954eba1216c9d8f6320431f"},
    };
    // Eight times ten digits gives 80 bytes, one full 64-byte block and a partial one.
    std::string eight;
    for (int i = 0; i < 8; ++i)
        eight += "1234567890";
    EXPECT_EQ(hex(ripemd128(std::as_bytes(std::span(eight)))), "3f45ef194732c2dbb2c4a2c769795fa3");
    for (const auto& c : cases) {
        if (c.digest == nullptr) continue;
        EXPECT_EQ(hex(ripemd128(std::as_bytes(std::span(c.input)))), c.digest) << c.input.size();
    }
}

MdictOpenOptions defaults() {
    return MdictOpenOptions{};
}

TEST(MdictBlock, StoredAndZlibBlocksDecode) {
    ByteVec content = {'h', 'e', 'l', 'l', 'o'};
    // Type 0 stores the content as it is and type 2 compresses it with zlib; both must give back
    // the same five bytes with checksum verification on.
    for (int type : {0, 2}) {
        ByteVec block = testing::encode_block(type, content);
        auto out = decode_block("record block", as_bytes(block), 5, defaults(), true);
        ASSERT_TRUE(out) << out.error().describe();
        EXPECT_EQ(testing::to_vec(out->span()), content);
    }
    // A block of nothing but its 8-byte head: four tag bytes, all zero for stored content, then
    // the big-endian checksum 1, the Adler-32 of no bytes.
    ByteVec empty = {0, 0, 0, 0, 0, 0, 0, 1};
    auto out = decode_block("key block", as_bytes(empty), 0, defaults(), true);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->size(), 0u);
    // The stored checksum becomes 0 while the computed one stays 1. The same block is refused with
    // verification and accepted without it.
    empty[7] = 0;
    auto bad = decode_block("key block", as_bytes(empty), 0, defaults(), true);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), MdictErrorKind::ChecksumMismatch);
    EXPECT_EQ(bad.error().stored(), 0u);
    EXPECT_EQ(bad.error().computed(), 1u);
    EXPECT_TRUE(decode_block("key block", as_bytes(empty), 0, defaults(), false));
}

TEST(MdictBlock, RefusalsInOrder) {
    ByteVec content(100, 'x');
    ByteVec zlib = testing::encode_block(2, content);
    struct Case {
        ByteVec block;
        std::uint64_t expected;
        MdictOpenOptions limits;
        bool verify;
        MdictErrorKind kind;
        // Holds what() for truncation and limit refusals, where it names the part or the limit,
        // and message() for the other kinds.
        std::string text;
    };
    MdictOpenOptions small = defaults();
    // Less than the size of the stored block, so the compressed limit refuses it.
    small.compressed_block_bytes = 10;
    MdictOpenOptions small_out = defaults();
    // One byte below the 100 that the block is expected to give.
    small_out.decompressed_block_bytes = 99;
    // The last four bytes of a zlib stream are its own Adler-32. Changing one bit there leaves the
    // checksum in the block head intact, so the failure has to come from the inflater.
    ByteVec wrong_trailer = zlib;
    wrong_trailer.back() ^= 1;
    ByteVec trailing = zlib;
    trailing.push_back(0);
    ByteVec cut = zlib;
    // Removes the 4-byte zlib trailer and two bytes of compressed data, so the inflater runs out
    // of input before the stream ends.
    cut.resize(cut.size() - 6);
    ByteVec corrupt = zlib;
    // Byte 8 is the first after the block head, where the zlib stream starts with its own header;
    // 0xFF is not a valid first byte there.
    corrupt[8] = 0xFF;
    ByteVec stored = testing::encode_block(0, content);
    // The whole tag counts: 02 00 00 01 is unknown although its first byte alone would mean zlib.
    // For the 100-byte content, an expected size of 99 stops the inflater with output still to
    // come, while 101 lets it finish and fails on the length afterwards. Only the wrong trailer
    // case asks for verification, because that error does not show without it.
    std::vector<Case> cases = {
        {{1, 2, 3}, 0, defaults(), false, MdictErrorKind::Truncated, "record block"},
        {zlib, 100, small, false, MdictErrorKind::LimitExceeded, "compressed_block_bytes"},
        {zlib, 100, small_out, false, MdictErrorKind::LimitExceeded, "decompressed_block_bytes"},
        {{3, 0, 0, 0, 0, 0, 0, 1},
         0,
         defaults(),
         false,
         MdictErrorKind::InvalidMessage,
         "unknown compression tag: [03, 00, 00, 00]"},
        {{2, 0, 0, 1, 0, 0, 0, 1},
         0,
         defaults(),
         false,
         MdictErrorKind::InvalidMessage,
         "unknown compression tag: [02, 00, 00, 01]"},
        {{1, 0, 0, 0, 0, 0, 0, 1},
         0,
         defaults(),
         false,
         MdictErrorKind::Unsupported,
         "LZO compressed blocks (enable the `lzo` feature)"},
        {stored, 99, defaults(), false, MdictErrorKind::InvalidMessage,
         "record block contains 100 uncompressed bytes, expected 99"},
        {zlib, 99, defaults(), false, MdictErrorKind::InvalidMessage,
         "invalid or oversized zlib block in record block: HasMoreOutput"},
        {zlib, 101, defaults(), false, MdictErrorKind::InvalidMessage,
         "record block decompressed to 100 bytes, expected 101"},
        {wrong_trailer, 100, defaults(), true, MdictErrorKind::InvalidMessage,
         "invalid or oversized zlib block in record block: Adler32Mismatch"},
        {trailing, 100, defaults(), false, MdictErrorKind::InvalidMessage,
         "zlib block in record block has 1 trailing compressed bytes"},
        {cut, 100, defaults(), false, MdictErrorKind::InvalidMessage,
         "invalid or oversized zlib block in record block: FailedCannotMakeProgress"},
        {corrupt, 100, defaults(), false, MdictErrorKind::InvalidMessage,
         "invalid or oversized zlib block in record block: Failed"},
    };
    for (const auto& c : cases) {
        auto out = decode_block("record block", as_bytes(c.block), c.expected, c.limits, c.verify);
        ASSERT_FALSE(out) << c.text;
        EXPECT_EQ(out.error().kind(), c.kind) << c.text;
        std::string got(c.kind == MdictErrorKind::Truncated ||
                                c.kind == MdictErrorKind::LimitExceeded
                            ? out.error().what()
                            : out.error().message());
        EXPECT_EQ(got, c.text);
    }
    // Without verification a wrong trailer and a wrong stored checksum are not looked at.
    ByteVec both = wrong_trailer;
    // Byte 4 is the first byte of the checksum in the block head, so now both checksums are wrong.
    both[4] ^= 0xFF;
    auto out = decode_block("record block", as_bytes(both), 100, defaults(), false);
    ASSERT_TRUE(out) << out.error().describe();
}

TEST(MdictEncoding, ParsesNamesAndRefusesOthers) {
    struct Case {
        std::optional<std::string_view> name;
        std::optional<TextEncoding> result;
        std::string_view refusal;
    };
    // A missing attribute means UTF-8, but an empty or blank one is refused. Case and surrounding
    // white space do not matter, and the trimming covers the ideographic space U+3000 too. GB2312
    // is read as its superset GBK.
    const Case cases[] = {
        {std::nullopt, TextEncoding::Utf8, ""},
        {"  UTF-8 \t", TextEncoding::Utf8, ""},
        {"utf8", TextEncoding::Utf8, ""},
        {"Utf16", TextEncoding::Utf16Le, ""},
        {"UTF-16LE", TextEncoding::Utf16Le, ""},
        {"GB2312", TextEncoding::Gbk, ""},
        {"gbk", TextEncoding::Gbk, ""},
        {"GB18030", TextEncoding::Gb18030, ""},
        {"\u3000Big5", TextEncoding::Big5, ""},
        {"latin1", std::nullopt, "ISO8859-1 text encoding (MDict byte semantics unresolved)"},
        {"ISO-8859-1", std::nullopt, "ISO8859-1 text encoding (MDict byte semantics unresolved)"},
        {"utf-16be", std::nullopt, "text encoding"},
        {"   ", std::nullopt, "text encoding"},
        {"", std::nullopt, "text encoding"},
    };
    for (const auto& c : cases) {
        auto got = parse_text_encoding(c.name);
        if (c.result) {
            ASSERT_TRUE(got) << *c.name;
            EXPECT_EQ(*got, *c.result);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().kind(), MdictErrorKind::Unsupported);
            EXPECT_EQ(got.error().message(), c.refusal);
        }
    }
}

TEST(MdictEncoding, DecodesEachEncodingStrictly) {
    // Characters of one, two and three UTF-8 bytes, 11 bytes in all, so that the encodings store
    // the text in different lengths.
    const std::string text = "k\xC3\xA9y \xE4\xB8\xAD\xE6\x96\x87";  // "kéy 中文"
    for (auto enc :
         {TextEncoding::Utf8, TextEncoding::Utf16Le, TextEncoding::Gb18030, TextEncoding::Gbk}) {
        ByteVec stored = testing::encode_text(enc, text);
        auto got = decode_text(enc, as_bytes(stored), "key block entry key");
        ASSERT_TRUE(got) << diagnostic_name(enc);
        EXPECT_EQ(*got, text);
        // The bound is worked out from the stored length alone, so it may be larger than the
        // decoded text but never smaller.
        auto bound = max_decoded_text_bytes(enc, stored.size());
        ASSERT_TRUE(bound);
        EXPECT_GE(*bound, got->size());
    }
    // Big5 gets a text of its own, without the accented letter.
    const std::string big5 = "\xE4\xB8\xAD\xE6\x96\x87 ok";
    ByteVec stored = testing::encode_text(TextEncoding::Big5, big5);
    auto got = decode_text(TextEncoding::Big5, as_bytes(stored), "mdx record");
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, big5);

    struct Bad {
        TextEncoding enc;
        ByteVec bytes;
        std::string_view name;
    };
    // In order: an overlong NUL, a surrogate written as UTF-8, half a UTF-16 unit, a high
    // surrogate followed by 'A', a lone low surrogate, a GB18030 lead byte with nothing after it,
    // a byte that starts no GBK character, and a Big5 lead byte with nothing after it. A decoder
    // that put in replacement characters would pass them all.
    const Bad bad[] = {
        {TextEncoding::Utf8, {0xC0, 0x80}, "utf-8"},
        {TextEncoding::Utf8, {0xED, 0xA0, 0x80}, "utf-8"},
        {TextEncoding::Utf16Le, {0x41}, "utf-16le"},
        {TextEncoding::Utf16Le, {0x00, 0xD8, 0x41, 0x00}, "utf-16le"},
        {TextEncoding::Utf16Le, {0x00, 0xDC}, "utf-16le"},
        {TextEncoding::Gb18030, {0x81}, "gb18030"},
        {TextEncoding::Gbk, {0xFF}, "gbk"},
        {TextEncoding::Big5, {0xA4}, "big5"},
    };
    for (const auto& b : bad) {
        auto r = decode_text(b.enc, as_bytes(b.bytes), "mdx record");
        ASSERT_FALSE(r) << b.name;
        EXPECT_EQ(r.error().kind(), MdictErrorKind::InvalidText);
        EXPECT_EQ(r.error().what(), "mdx record");
        EXPECT_EQ(r.error().encoding(), b.name);
    }
    // A byte-order mark and NUL characters are kept as characters.
    ByteVec bom = {0xFF, 0xFE, 0x41, 0x00, 0x00, 0x00};
    auto kept = decode_text(TextEncoding::Utf16Le, as_bytes(bom), "mdx record");
    ASSERT_TRUE(kept);
    // The literal is split because 'A' is a hex digit and would otherwise be read as part of the
    // escape \xBF. The explicit length 5 (three bytes for the mark, 'A' and NUL) keeps the final
    // NUL, at which a plain C string would end.
    EXPECT_EQ(*kept, std::string("\xEF\xBB\xBF"
                                 "A\0",
                                 5));
}

TEST(MdictEncoding, DecodedLengthBounds) {
    EXPECT_EQ(*max_decoded_text_bytes(TextEncoding::Utf8, 7), 7u);
    // Five bytes are rounded up to three units, and a unit gives at most three UTF-8 bytes: 3 * 3
    // = 9. A surrogate pair needs four bytes for two units, which stays below that.
    EXPECT_EQ(*max_decoded_text_bytes(TextEncoding::Utf16Le, 5), 9u);
    auto over = max_decoded_text_bytes(TextEncoding::Utf16Le, kMax);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message(), "UTF-16 decoded length overflow");
    // Twice kMax / 2 would still fit in 64 bits, so this refusal shows that the Big5 bound is more
    // than double the stored length.
    auto over2 = max_decoded_text_bytes(TextEncoding::Big5, kMax / 2);
    ASSERT_FALSE(over2);
    EXPECT_EQ(over2.error().message(), "decoded text length overflow");
}

TEST(MdictEncoding, TerminatedTexts) {
    ByteVec b = {'a', 'b', 0, 'c'};
    // The text leaves out its terminator, and `next` points just behind it, where the following
    // field starts: NUL at 2, next at 3.
    auto t = find_terminated_text(false, as_bytes(b), 0, "key block entry key");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->text.size(), 2u);
    EXPECT_EQ(t->next, 3u);
    auto missing = find_terminated_text(false, as_bytes(b), 3, "key block entry key");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "missing terminator for key block entry key");
    // Offset 5 lies beyond the four bytes and is an offset error. Offset 4, the end itself, is a
    // valid place to start and only lacks a terminator; an empty input read at 0 behaves the same
    // way.
    auto past = find_terminated_text(false, as_bytes(b), 5, "x");
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().message(), "terminated string offset overflow");
    auto at_end = find_terminated_text(false, as_bytes(b), 4, "x");
    ASSERT_FALSE(at_end);
    EXPECT_EQ(at_end.error().message(), "missing terminator for x");
    auto empty = find_terminated_text(false, std::span<const std::byte>(), 0, "x");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message(), "missing terminator for x");

    // Units count from the start offset: 00 00 straddling two units does not end the text.
    ByteVec u = {0xFF, 0x41, 0x00, 0x00, 0x42, 0x00, 0x00, 0x00};
    auto odd = find_terminated_text(true, as_bytes(u), 1, "key block entry key");
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->text.size(), 4u);  // units at 1, 3 and 5; bytes 2-3 straddle two units
    EXPECT_EQ(odd->next, 7u);
    // Bytes 1 and 2 are both zero but belong to different units. After the unit 41 00 only half a
    // unit is left, so there is no terminator.
    ByteVec none = {0x41, 0x00, 0x00};
    auto no_unit = find_terminated_text(true, as_bytes(none), 0, "key block entry key");
    ASSERT_FALSE(no_unit);
    EXPECT_EQ(no_unit.error().message(), "missing UTF-16 terminator for key block entry key");
}

TEST(MdictHeaderXml, AcceptsTheOneElementForms) {
    // An opening tag without a closing one is accepted, as is a missing space between two
    // attributes. The last entry is the exception: it has no '>' and must be refused.
    const char* accepted[] = {
        "<Dictionary a=\"1\"/>",
        "<Dictionary a='1' b=\"2\">",
        "<Dictionary a=\"1\">  \r\n",
        "<Dictionary a=\"1\"></Dictionary>",
        "<Dictionary a=\"1\"b='2' >\t</Dictionary >\n",
        "<Dictionary/>",
        "<Dictionary",
    };
    for (const char* text : accepted) {
        auto r = parse_header_xml(text, 10);
        if (std::string_view(text) == "<Dictionary") {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message(), "unterminated header xml tag");
            continue;
        }
        ASSERT_TRUE(r) << text << ": " << r.error().describe();
        EXPECT_EQ(r->tag, "Dictionary");
    }
    auto r = parse_header_xml("<Dictionary a=\"1\"b='x&amp;y'/>", 10);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->attributes.size(), 2u);
    EXPECT_EQ(r->attributes[1].name, "b");
    EXPECT_EQ(r->attributes[1].value, "x&y");
}

TEST(MdictHeaderXml, RefusalsName) {
    struct Case {
        const char* text;
        const char* message;
    };
    // Leading white space is refused here, while the header section tests below accept it, because
    // there the text is trimmed before it is parsed.
    const Case cases[] = {
        {"", "header xml must start with '<'"},
        {" <D/>", "header xml must start with '<'"},
        {"<", "empty top-level header tag"},
        {"< a='1'/>", "empty top-level header tag"},
        {"<D a='1'/ >", "invalid self-closing header tag"},
        {"<D =\"1\"/>", "empty header XML attribute name"},
        {"<D a='1' a='2'/>", "duplicate exact header XML attribute"},
        {"<D a '1'/>", "expected '=' in header xml attribute"},
        {"<D a=1/>", "expected quoted header xml attribute"},
        {"<D a='1/>", "unterminated header xml attribute value"},
        {"<D a='1'/> x", "trailing content after top-level header tag"},
        {"<D a='1'> x", "content inside top-level header element is not supported"},
        {"<D a='1'></E>", "mismatched top-level header closing tag"},
        {"<D a='1'></D x>", "malformed top-level header closing tag"},
        {"<D a='1'></D", "malformed top-level header closing tag"},
        {"<D a='1'></D> x", "trailing content after top-level header element"},
    };
    for (const auto& c : cases) {
        auto r = parse_header_xml(c.text, 10);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().message(), c.message) << c.text;
    }
    // The third attribute goes over the limit of 2, and the error gives the count reached, 3.
    auto many = parse_header_xml("<D a='1' b='2' c='3'/>", 2);
    ASSERT_FALSE(many);
    EXPECT_EQ(many.error().limit(), "header_attributes");
    EXPECT_EQ(many.error().requested(), 3u);
    EXPECT_EQ(many.error().maximum(), 2u);
}

TEST(MdictHeaderXml, Entities) {
    struct Case {
        const char* value;
        const char* decoded;  // nullptr: refused with `message`
        const char* message;
    };
    // Numbers may carry a plus sign but no minus. A number that parses but is no character, such
    // as a surrogate (55296 is 0xD800) or a value above 0x10FFFF, is an invalid codepoint;
    // 0x100000000 does not fit in 32 bits and is already an invalid entity. An ampersand with no
    // semicolon after it is an error and is not taken literally.
    const Case cases[] = {
        {"&#x41;&#65;&amp;&lt;&gt;&quot;&apos;", "AA&<>\"'", nullptr},
        {"&#X+41;&#+65;", "AA", nullptr},
        {"plain", "plain", nullptr},
        {"&#x1F600;", "\xF0\x9F\x98\x80", nullptr},
        {"&#xD800;", nullptr, "invalid hex xml codepoint"},
        {"&#x110000;", nullptr, "invalid hex xml codepoint"},
        {"&#x;", nullptr, "invalid hex xml entity"},
        {"&#x-41;", nullptr, "invalid hex xml entity"},
        {"&#x100000000;", nullptr, "invalid hex xml entity"},
        {"&#55296;", nullptr, "invalid decimal xml codepoint"},
        {"&#6a;", nullptr, "invalid decimal xml entity"},
        {"&nbsp;", nullptr, "unsupported xml entity"},
        {"&;", nullptr, "unsupported xml entity"},
        {"a & b", nullptr, "unterminated XML entity"},
    };
    for (const auto& c : cases) {
        auto r = decode_xml_entities(c.value);
        if (c.decoded) {
            ASSERT_TRUE(r) << c.value;
            EXPECT_EQ(*r, c.decoded);
        } else {
            ASSERT_FALSE(r) << c.value;
            EXPECT_EQ(r.error().message(), c.message) << c.value;
        }
    }
}

// Builds a complete header section around `xml` and parses it with checksum verification on. The
// budget ends with this function, so the returned header must not depend on it; the check for 0
// bytes in use runs for refused headers as well.
MdictResult<MdictHeader> header_of(MdictKind kind, const std::string& xml) {
    auto budget = MemoryBudget::create(1 << 30);
    ByteVec section = testing::header_section(xml);
    auto h = parse_header_bytes(as_bytes(section), kind, 4096, true, *budget);
    EXPECT_EQ(budget->used(), 0u);
    return h;
}

TEST(MdictHeader, InterpretsAttributes) {
    // `encoding` and `Encoding` are aliases of one attribute and may both appear because their
    // values agree.
    auto h = header_of(MdictKind::Mdx,
                       "\n <Dictionary GeneratedByEngineVersion=\"2.0\" Encrypted=\"+2\" "
                       "encoding=\"UTF-8\" Encoding=\"UTF-8\" Title=\"T &amp; U\" "
                       "Description=\"\" KeyCaseSensitive=\"YES\" Other=\"x\"/>\r\n");
    ASSERT_TRUE(h) << h.error().describe();
    EXPECT_EQ(h->tag, "Dictionary");
    EXPECT_EQ(h->generated_by_engine_version, "2.0");
    // RequiredEngineVersion is absent here, so the generating version stands in for it.
    EXPECT_EQ(h->required_engine_version, "2.0");
    EXPECT_EQ(h->encrypted, 2);
    EXPECT_EQ(h->encoding, "UTF-8");
    EXPECT_EQ(h->title, "T & U");
    // An empty Description reads as absent, just like the Format attribute that is not there at
    // all.
    EXPECT_FALSE(h->description);
    EXPECT_FALSE(h->format);
    EXPECT_TRUE(h->key_case_sensitive);
    EXPECT_FALSE(h->strip_key);
    // Aliases and unknown attributes are kept in the list: eight were written, with both spellings
    // of Encoding among them.
    EXPECT_EQ(h->attributes.size(), 8u);
    // The line breaks and the space around the element are trimmed from the kept text.
    EXPECT_EQ(h->text.front(), '<');
    EXPECT_EQ(h->text.back(), '>');

    auto mdd = header_of(MdictKind::Mdd, "<Library_Data GeneratedByEngineVersion=\"2.0\"/>");
    ASSERT_TRUE(mdd);
    // Without the attribute the default depends on the kind: .mdd keys are case-sensitive, .mdx
    // keys are not.
    EXPECT_TRUE(mdd->key_case_sensitive);
    auto mdx = header_of(MdictKind::Mdx, "<Dictionary GeneratedByEngineVersion=\"2.0\"/>");
    ASSERT_TRUE(mdx);
    EXPECT_FALSE(mdx->key_case_sensitive);
    EXPECT_EQ(mdx->encrypted, 0);

    // "Yes" and "No" stand for 1 and 0 in any case. Numbers are bit sets in which only the two low
    // bits are known, so 3 is the highest value accepted.
    for (auto [value, expected] : std::vector<std::pair<std::string, int>>{
             {"No", 0}, {"0", 0}, {"+2", 2}, {"Yes", 1}, {"yes", 1}, {"3", 3}}) {
        auto e =
            header_of(MdictKind::Mdx,
                      "<Dictionary GeneratedByEngineVersion=\"2.0\" Encrypted=\"" + value + "\"/>");
        ASSERT_TRUE(e) << value;
        EXPECT_EQ(e->encrypted, expected);
    }
}

TEST(MdictHeader, AttributeRefusals) {
    const std::string g = "GeneratedByEngineVersion=\"2.0\" ";
    struct Case {
        MdictKind kind;
        std::string xml;
        std::string message;
    };
    // An exactly repeated name is refused even with equal values, while spellings that differ in
    // case conflict only when their values do; "utf-8" and "UTF-8" count as different. Encrypted
    // must fit in a byte: 200 parses and is refused for its unknown bits 0xc8, whereas 256 is
    // malformed. Yes and No are not trimmed, so " Yes" fails.
    const std::vector<Case> cases = {
        {MdictKind::Mdd, "<Dictionary " + g + "/>", "unexpected top-level header tag"},
        {MdictKind::Mdx, "<dictionary " + g + "/>", "unexpected top-level header tag"},
        {MdictKind::Mdx, "<Dictionary Title=\"x\"/>", "missing GeneratedByEngineVersion"},
        {MdictKind::Mdx, "<Dictionary " + g + "encoding=\"utf-8\" Encoding=\"UTF-8\"/>",
         "conflicting aliases for header attribute Encoding"},
        {MdictKind::Mdx, "<Dictionary " + g + "Title=\"a\" Title=\"a\"/>",
         "duplicate exact header XML attribute"},
        {MdictKind::Mdx, "<Dictionary " + g + "KeyCaseSensitive=\"true\"/>",
         "header attribute KeyCaseSensitive must be Yes or No"},
        {MdictKind::Mdx, "<Dictionary " + g + "StripKey=\" Yes\"/>",
         "header attribute StripKey must be Yes or No"},
        {MdictKind::Mdx, "<Dictionary " + g + "stripkey=\"Yes\" StripKey=\"no\"/>",
         "conflicting aliases for header attribute StripKey"},
        {MdictKind::Mdx, "<Dictionary " + g + "Encrypted=\"4\"/>",
         "header attribute Encrypted contains unknown bits 0x04"},
        {MdictKind::Mdx, "<Dictionary " + g + "Encrypted=\"200\"/>",
         "header attribute Encrypted contains unknown bits 0xc8"},
        {MdictKind::Mdx, "<Dictionary " + g + "Encrypted=\"256\"/>",
         "header attribute Encrypted is malformed"},
        {MdictKind::Mdx, "<Dictionary " + g + "Encrypted=\"-1\"/>",
         "header attribute Encrypted is malformed"},
        {MdictKind::Mdx, "<Dictionary " + g + "Encrypted=\"\"/>",
         "header attribute Encrypted is malformed"},
        {MdictKind::Mdx, "<Dictionary " + g + "Encrypted=\"+\"/>",
         "header attribute Encrypted is malformed"},
        {MdictKind::Mdx, "<Dictionary " + g + "Encrypted=\"1\" encrypted=\"Yes\" ENCRYPTED=\"2\"/>",
         "conflicting aliases for header attribute Encrypted"},
    };
    for (const auto& c : cases) {
        auto h = header_of(c.kind, c.xml);
        ASSERT_FALSE(h) << c.xml;
        EXPECT_EQ(h.error().message(), c.message) << c.xml;
    }
}

TEST(MdictHeader, SectionChecksumAndTrimming) {
    ByteVec section = testing::header_section("<Dictionary GeneratedByEngineVersion=\"2.0\"/>\n");
    // The section ends with its checksum, so this leaves the text intact and only the verifying
    // call below notices.
    section.back() ^= 1;
    auto budget = MemoryBudget::create(1 << 30);
    auto off = parse_header_bytes(as_bytes(section), MdictKind::Mdx, 4096, false, *budget);
    ASSERT_TRUE(off);
    // Pins the exact working memory figure, so a change to the reader's accounting must be
    // repeated here. The division is a whole-number one: a length of 80 gives 640 + 48 * 21 + 296
    // = 1944.
    EXPECT_EQ(off->working_bytes, 8u * off->xml_length + 48 * (off->xml_length / 4 + 1) + 296);
    auto on = parse_header_bytes(as_bytes(section), MdictKind::Mdx, 4096, true, *budget);
    ASSERT_FALSE(on);
    EXPECT_EQ(on.error().kind(), MdictErrorKind::ChecksumMismatch);
    EXPECT_EQ(on.error().what(), "header xml");
    // Neither the successful parse nor the refused one may leave anything reserved.
    EXPECT_EQ(budget->used(), 0u);
}

}  // namespace
}  // namespace wordmere::mdx
