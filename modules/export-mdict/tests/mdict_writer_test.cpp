// MDict files as the writer makes them, read back with the MDict reader: every key with its
// record, in the order the reader sorts keys, checksums verified, over many blocks.

#include <map>

#include <gtest/gtest.h>

#include "mdict_writer.hpp"
#include "wordmere/mdx/mdict.hpp"
#include "wordmere/model/codes/importers.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"

namespace wordmere::export_mdict {
namespace {

namespace fs = std::filesystem;
using storage::testing::TempFolder;

// Records held in memory, by the key's `source`.
struct Records final : RecordSource {
    // A record's index here is the `source` its key carries.
    std::vector<std::string> bytes;
    // Counts calls, not records, since a record split over blocks may be asked for in pieces.
    std::size_t reads = 0;
    // Appends to `out` and never clears it, as the interface requires. `substr` cuts a length that
    // runs past the end and throws if the offset itself lies beyond it.
    model::Result<void> read(const MdictKey& key, std::uint64_t offset, std::uint64_t length,
                             std::string& out) override {
        ++reads;
        out.append(bytes[key.source].substr(offset, length));
        return {};
    }
    // The returned index is what the tests pass to the writer as `source`.
    std::uint64_t add(std::string record) {
        bytes.push_back(std::move(record));
        return bytes.size() - 1;
    }
};

const WriteTick kNoTick = [] { return model::Result<void>{}; };

// Checksums are verified while reading, so a block with a wrong one is reported as an error and
// not just as differing text.
mdx::MdictOpenOptions verifying() {
    mdx::MdictOpenOptions options;
    options.verify_checksums = true;
    return options;
}

// Reads the bytes between the descriptor's start and end; a resource with zero bytes gives an
// empty string.
std::string text_of(mdx::MdictFile& file, const mdx::RecordDescriptor& d) {
    auto bytes = mdx::materialize_record_range(file, {d.start, d.end});
    EXPECT_TRUE(bytes.has_value());
    return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

TEST(MdictWriter, MdxReadsBackEveryKeyInTheReadersOrder) {
    TempFolder dir;
    MdictWriter writer(MdictKind::Mdx);
    Records records;
    std::map<std::string, std::string> expected;
    // Enough keys for many key and record blocks, added out of order, in two scripts and cases.
    for (int i = 2999; i >= 0; --i) {
        // The number makes every key unique, and its remainder by 3 picks the form: 300 gives
        // "Слово 300", 301 gives "word-301" and 302 gives "Word 302".
        const std::string key = (i % 3 == 0   ? "Слово "
                                 : i % 3 == 1 ? "word-"
                                              : "Word ") +
                                std::to_string(i);
        const std::string html = "<p>" + key + " " + std::string(i % 97, 'x') + "</p>";
        expected[key] = html;
        // The stored record ends in a NUL that the size passed to `add` includes. The reader takes
        // it off again, which is why `expected` holds the HTML without it.
        std::string stored = html;
        stored.push_back('\0');
        ASSERT_TRUE(writer.add(key, stored.size(), records.add(stored)));
    }
    // Quotes, an ampersand, angle brackets and a line break would damage the header's attributes
    // if they were written unescaped.
    const MdictHeaderText header{"Заголовок \"1\" & <2>", "строка 1\nстрока 2", "2026-12-29"};
    ASSERT_TRUE(writer.write(dir / "d.mdx", header, records, kNoTick));

    auto file = mdx::open_mdict((dir / "d.mdx").string(), MdictKind::Mdx, verifying());
    ASSERT_TRUE(file.has_value()) << file.error().describe();
    EXPECT_EQ((*file)->layout.header.title, header.title);
    EXPECT_EQ((*file)->layout.header.description, header.description);
    EXPECT_EQ((*file)->layout.header.encoding, "UTF-8");
    EXPECT_GT((*file)->layout.key_blocks.size(), 1u);
    mdx::MdxEntryIter it(**file);
    std::map<std::string, std::string> got;
    std::string previous;
    // The normalisation depends on the opened file, so the order is checked with the same rules
    // the reader uses for its lookups.
    const mdx::KeyNormalization flags = mdx::KeyNormalization::of(**file);
    for (;;) {
        // A failed result is an error, an empty optional inside a good result is the end, and
        // anything else is an entry.
        auto next = it.next();
        ASSERT_TRUE(next.has_value()) << next.error().describe();
        if (!*next) break;
        const std::string normal = *mdx::normalize_key(flags, (*next)->key);
        // Not strictly less, because different keys may normalise to the same text.
        EXPECT_LE(previous, normal);
        previous = normal;
        got[(*next)->key] = (*next)->text;
    }
    EXPECT_EQ(got, expected);
    // Asked for in lower case but stored with a capital, so this also shows that case is folded
    // outside ASCII.
    auto found = mdx::lookup_first_record(**file, "слово 300");
    ASSERT_TRUE(found.has_value() && found->has_value());
    EXPECT_EQ((*found)->text, expected["Слово 300"]);
}

TEST(MdictWriter, MddKeepsResourceBytesWholeAcrossBlocks) {
    TempFolder dir;
    MdictWriter writer(MdictKind::Mdd);
    Records records;
    std::map<std::string, std::string> expected;
    // 33554432 + 12345 = 33566777 bytes, just over what one record block may hold, so this record
    // must be split over at least two.
    std::string large(kMaxRecordBlockBytes + 12345, '\0');
    for (std::size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>(i * 7 % 251);
    // Besides the large record there are an empty one, one above the 65536-byte fill size, and a
    // key whose "𝄞" takes two UTF-16 units. They are added out of key order.
    const std::vector<std::pair<std::string, std::string>> resources = {
        {"\\img\\b.png", std::string(100000, 'b')},
        {"\\snd\\a.wav", large},
        {"\\Ä\\𝄞.bin", "non-BMP key"},
        {"\\empty.txt", ""},
        {"\\converter.css", "body { color: black }"},
    };
    for (const auto& [key, bytes] : resources) {
        expected[key] = bytes;
        ASSERT_TRUE(writer.add(key, bytes.size(), records.add(bytes)));
    }
    ASSERT_TRUE(writer.write(dir / "d.mdd", {"t", "", ""}, records, kNoTick));

    auto file = mdx::open_mdict_shared((dir / "d.mdd").string(), MdictKind::Mdd, verifying());
    ASSERT_TRUE(file.has_value()) << file.error().describe();
    mdx::KeyEntryIter it(**file);
    std::map<std::string, std::string> got;
    for (;;) {
        auto next = it.next();
        ASSERT_TRUE(next.has_value()) << next.error().describe();
        if (!*next) break;
        got[(*next)->key] = text_of(**file, **next);
    }
    EXPECT_EQ(got, expected);
}

// `add` alone must refuse the key; nothing is written, so the size and source passed here are
// never used.
TEST(MdictWriter, RefusesAKeyLongerThanTheKeyIndexHolds) {
    struct Case {
        MdictKind kind;
        std::string key;
        bool ok;
    };
    // The limit counts units, not bytes: 65535 times "д" is 131070 bytes of UTF-8 but 65535 UTF-16
    // units, which an .mdd still accepts.
    const Case cases[] = {
        {MdictKind::Mdx, std::string(kMaxKeyUnits, 'a'), true},
        {MdictKind::Mdx, std::string(kMaxKeyUnits + 1, 'a'), false},
        // Two bytes of UTF-8, one UTF-16 unit each.
        {MdictKind::Mdd,
         [] {
             std::string key;
             for (std::uint64_t i = 0; i < kMaxKeyUnits; ++i)
                 key += "д";
             return key;
         }(),
         true},
    };
    for (const auto& c : cases) {
        MdictWriter writer(c.kind);
        auto added = writer.add(c.key, 1, 0);
        EXPECT_EQ(added.has_value(), c.ok) << c.key.size();
        if (!c.ok) {
            EXPECT_EQ(added.error().code, model::code::exporter_key_too_long);
        }
    }
}

// Each record of 70000 bytes exceeds the 65536-byte fill size, so the 100 records need at least
// 100 blocks and the tick gets many chances to stop the writing.
TEST(MdictWriter, StopsWhenTheTickFails) {
    TempFolder dir;
    MdictWriter writer(MdictKind::Mdx);
    Records records;
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(
            writer.add("k" + std::to_string(i), 70000, records.add(std::string(70000, 'r'))));
    int ticks = 0;
    const WriteTick stop = [&]() -> model::Result<void> {
        // The first two calls succeed and the third fails.
        if (++ticks == 3) return model::fail(model::code::cancelled, "stop");
        return {};
    };
    auto written = writer.write(dir / "d.mdx", {}, records, stop);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().code, model::code::cancelled);
    // An upper bound and not an exact count, so the test does not fix how ticks and reads
    // interleave; it shows that most of the 100 records were never asked for.
    EXPECT_LT(records.reads, 10u);
}

}  // namespace
}  // namespace wordmere::export_mdict
