/*
 * Feeds DSL source bytes to the line reader in several encodings, packed and plain, and checks the
 * lines, cards and errors that come out. Bytes reach the reader through a ByteReader, the reader
 * settles the encoding when it is opened, and read_dsl turns its lines into cards in a collecting
 * sink. The failure tests stop at the reader and compare error codes, and the limit tests build
 * their input just at or past a bound.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>

#include "dsl_test_support.hpp"
#include "wordmere/model/codes/importers.hpp"

namespace wordmere::import_dsl {
namespace {

using testing::gzip;

// Writes each code unit as two bytes in the order asked for: "с" (U+0441) becomes 41 04 in
// little-endian and 04 41 in big-endian. The byte order mark is U+FEFF written the same way.
std::string utf16(std::u16string_view text, bool little, bool bom) {
    std::string out;
    if (bom) out = little ? "\xFF\xFE" : "\xFE\xFF";
    for (char16_t c : text) {
        const char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
        out.push_back(little ? lo : hi);
        out.push_back(little ? hi : lo);
    }
    return out;
}

TEST(DslTextSource, EncodingsGiveTheSameCards) {
    const std::u16string text = u"#NAME \"Словарь\"\r\nслово\r\n\t[m1]значение[/m]\r\n";
    const std::string utf8 = "#NAME \"Словарь\"\r\nслово\r\n\t[m1]значение[/m]\r\n";
    struct Case {
        // manual is the encoding the caller chooses, empty when the reader has to find it;
        // encoding is the name the reader must then report.
        const char* name;
        std::string bytes;
        std::optional<std::string> manual;
        const char* encoding;
    };
    // The same text in windows-1251, one byte a letter: "слово" is F1 EB EE E2 EE. These bytes are
    // not valid UTF-8, so the last three cases pass only if the choice or the header line is
    // heeded.
    const std::string cp1251 =
        "#NAME \"\xD1\xEB\xEE\xE2\xE0\xF0\xFC\"\r\n\xF1\xEB\xEE\xE2\xEE\r\n\t[m1]"
        "\xE7\xED\xE0\xF7\xE5\xED\xE8\xE5[/m]\r\n";
    const Case cases[] = {
        {"utf-16le with mark", utf16(text, true, true), {}, "UTF-16LE"},
        {"utf-16be with mark", utf16(text, false, true), {}, "UTF-16BE"},
        {"utf-16le without mark", utf16(text, true, false), {}, "UTF-16LE"},
        {"utf-8 with mark", "\xEF\xBB\xBF" + utf8, {}, "UTF-8"},
        {"utf-8", utf8, {}, "UTF-8"},
        {"gzip", gzip("\xEF\xBB\xBF" + utf8), {}, "UTF-8"},
        {"chosen code page", cp1251, "windows-1251", "windows-1251"},
        {"code page header", "#SOURCE_CODE_PAGE \"Cyrillic\"\r\n" + cp1251, {}, "windows-1251"},
        {"language header", "#INDEX_LANGUAGE \"Russian\"\r\n" + cp1251, {}, "windows-1251"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto lines = LineReader::open(memory_bytes(c.bytes), c.manual);
        ASSERT_TRUE(lines.has_value());
        // Asked before any line is read, so open() must already have looked at the header lines
        // that decide the code page.
        EXPECT_EQ((*lines)->encoding(), c.encoding);
        testing::CollectingSink sink;
        ASSERT_TRUE(read_dsl(**lines, "x.dsl", sink).has_value());
        EXPECT_EQ(sink.out.header.name, "Словарь");
        ASSERT_EQ(sink.out.entries.size(), 1u);
        EXPECT_EQ(sink.out.entries[0].headwords[0].text, "слово");
        EXPECT_EQ(testing::body_html(sink.out.entries[0].html),
                  "<div class=\"dsl-indent dsl-indent-1\">значение</div>");
    }
}

TEST(DslTextSource, UnknownChosenEncodingIsRefused) {
    auto lines = LineReader::open(memory_bytes("w\n\tx\n"), "no-such-encoding");
    // The refusal comes from open() itself; no line has to be read first.
    ASSERT_FALSE(lines.has_value());
    EXPECT_EQ(lines.error().code, model::code::importer_encoding_unsupported);
}

TEST(DslTextSource, DamagedGzipIsReported) {
    std::string bytes = gzip(std::string(100000, 'a') + "\n");
    // Half of the packed stream is gone, so it breaks off before its end marker and checksum.
    bytes.resize(bytes.size() / 2);
    auto lines = LineReader::open(memory_bytes(bytes), {});
    // The damage may show on opening or only while reading, and either is accepted. A failed open
    // makes more an error at once, so the loop below never touches the empty lines.
    model::Result<bool> more =
        lines.has_value() ? model::Result<bool>(true) : std::unexpected(lines.error());
    std::string line;
    while (more && *more)
        more = (*lines)->next(line);
    // A clean end would leave more holding false, which is a value, and fail here.
    ASSERT_FALSE(more.has_value());
    EXPECT_EQ(more.error().code, model::code::importer_source_corrupt);
}

// Bytes handed out as they are, gzip or not.
class PlainBytes final : public ByteReader {
  public:
    explicit PlainBytes(std::string bytes) : bytes_(std::move(bytes)) {}
    model::Result<std::size_t> read(char* out, std::size_t size) override {
        // pos_ never passes the size, so the subtraction cannot wrap; at the end n is 0, which
        // tells the caller there is no more.
        const std::size_t n = std::min(size, bytes_.size() - pos_);
        std::copy_n(bytes_.data() + pos_, n, out);
        pos_ += n;
        return n;
    }
    std::uint64_t consumed() const override { return pos_; }
    std::uint64_t file_size() const override { return bytes_.size(); }

  private:
    std::string bytes_;
    std::size_t pos_ = 0;
};

// Every line until the end; the failure of opening or reading.
model::Result<std::uint64_t> read_all(std::unique_ptr<ByteReader> bytes,
                                      std::optional<std::string> encoding) {
    auto reader = LineReader::open(std::move(bytes), std::move(encoding));
    if (!reader) return std::unexpected(reader.error());
    std::string line;
    std::uint64_t n = 0;
    for (;;) {
        auto more = (*reader)->next(line);
        if (!more) return std::unexpected(more.error());
        // next() gives false at the end of the text, which is no error; n then holds the number of
        // lines read.
        if (!*more) return n;
        ++n;
    }
}

TEST(DslTextSource, LinesAndInflationStayWithinTheirLimits) {
    const std::string long_line = std::string(kMaxLineBytes + 1, 'a');
    const std::string lines = "w\n\t" + std::string(1000, 'x') + "\n" + long_line + "\n";
    auto plain = [](std::string bytes) { return std::make_unique<PlainBytes>(std::move(bytes)); };
    struct Case {
        const char* name;
        // A function rather than a reader, because a reader is used up by one pass and its
        // unique_ptr could not be moved out of the const array.
        std::function<std::unique_ptr<ByteReader>()> bytes;
        std::optional<std::string> encoding;
        bool refused;
        std::optional<std::uint64_t> line;  // the refused line
    };
    const Case cases[] = {
        {"a line at its limit",
         [&] { return memory_bytes(std::string(kMaxLineBytes, 'a') + "\n"); },
         {},
         false,
         {}},
        {"a line past its limit", [&] { return memory_bytes(lines); }, {}, true, 3},
        {"a line past its limit without a line end",
         [&] { return memory_bytes(long_line); },
         {},
         true,
         1},
        {"a line past its limit in gzip",
         [&] { return memory_bytes(gzip(long_line)); },
         {},
         true,
         1},
        {"a line past its limit in a code page", [&] { return memory_bytes(long_line); },
         "windows-1251", true, 1},
        {"inflated within its limits",
         [&] { return inflating_bytes(plain(gzip("w\n\tx\n"))); },
         {},
         false,
         {}},
        {"inflated past the size limit",
         [&] {
             // The text passes 1000 bytes within its second line (3 + 1000). Deflate cannot expand
             // much beyond 1000 to 1, so a ratio of 2000 is not what stops it.
             return inflating_bytes(plain(gzip(lines)), {1000, 2000});
         },
         {},
         true,
         {}},
        {"inflated past the ratio limit",
         [&] {
             // Here the size limit is wide, and the long runs of one letter, which pack very
             // tightly, break the ratio instead.
             return inflating_bytes(plain(gzip(lines)), {1u << 30, 100});
         },
         {},
         true,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = read_all(c.bytes(), c.encoding);
        if (!c.refused) {
            EXPECT_TRUE(read.has_value());
            continue;
        }
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().code, model::code::importer_source_limit);
        // Only the cases about line length name a line; the inflation cases leave it empty and
        // check the code alone.
        if (c.line) {
            EXPECT_EQ(read.error().details.value()["line"], *c.line);
        }
    }
}

TEST(DslTextSource, WholeTextIsHeldWithinItsLimit) {
    // Five bytes with a limit of five still pass; the next text has six once unpacked.
    EXPECT_EQ(read_whole_text(memory_bytes("ab\ncd"), {}, 5).value_or(""), "ab\ncd");
    auto over = read_whole_text(memory_bytes(gzip("ab\ncde")), {}, 5);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().code, model::code::importer_source_limit);
}

TEST(DslTextSource, InvalidUtf8IsRepairedAndCounted) {
    const auto got = testing::read_text("w\n\tслово \xFF\n");
    ASSERT_EQ(got.entries.size(), 1u);
    // The byte FF never occurs in UTF-8 and comes back as U+FFFD (EF BF BD); the card is kept,
    // with one diagnostic.
    EXPECT_EQ(testing::body_html(got.entries[0].html),
              "<div class=\"dsl-indent\">слово \xEF\xBF\xBD</div>");
    ASSERT_EQ(got.diagnostics.size(), 1u);
    EXPECT_EQ(got.diagnostics[0].code, "dsl_invalid_bytes");
}

}  // namespace
}  // namespace wordmere::import_dsl
