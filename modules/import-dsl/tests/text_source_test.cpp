#include <zlib.h>

#include <gtest/gtest.h>

#include "dsl_test_support.hpp"
#include "wordmere/model/codes/importers.hpp"

namespace wordmere::import_dsl {
namespace {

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

std::string gzip(std::string_view text) {
    z_stream s{};
    deflateInit2(&s, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out(text.size() + 128, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    s.avail_in = static_cast<uInt>(text.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

TEST(DslTextSource, EncodingsGiveTheSameCards) {
    const std::u16string text = u"#NAME \"Словарь\"\r\nслово\r\n\t[m1]значение[/m]\r\n";
    const std::string utf8 = "#NAME \"Словарь\"\r\nслово\r\n\t[m1]значение[/m]\r\n";
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::string> manual;
        const char* encoding;
    };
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
        EXPECT_EQ((*lines)->encoding(), c.encoding);
        testing::CollectingSink sink;
        ASSERT_TRUE(read_dsl(**lines, "x.dsl", sink).has_value());
        EXPECT_EQ(sink.out.header.name, "Словарь");
        ASSERT_EQ(sink.out.entries.size(), 1u);
        EXPECT_EQ(sink.out.entries[0].headwords[0].text, "слово");
        EXPECT_EQ(sink.out.entries[0].html, "<div class=\"dsl-m1\">значение</div>");
    }
}

TEST(DslTextSource, UnknownChosenEncodingIsRefused) {
    auto lines = LineReader::open(memory_bytes("w\n\tx\n"), "no-such-encoding");
    ASSERT_FALSE(lines.has_value());
    EXPECT_EQ(lines.error().code, model::code::importer_encoding_unsupported);
}

TEST(DslTextSource, DamagedGzipIsReported) {
    std::string bytes = gzip(std::string(100000, 'a') + "\n");
    bytes.resize(bytes.size() / 2);
    auto lines = LineReader::open(memory_bytes(bytes), {});
    model::Result<bool> more =
        lines.has_value() ? model::Result<bool>(true) : std::unexpected(lines.error());
    std::string line;
    while (more && *more)
        more = (*lines)->next(line);
    ASSERT_FALSE(more.has_value());
    EXPECT_EQ(more.error().code, model::code::importer_source_corrupt);
}

TEST(DslTextSource, InvalidUtf8IsRepairedAndCounted) {
    const auto got = testing::read_text("w\n\tслово \xFF\n");
    ASSERT_EQ(got.entries.size(), 1u);
    EXPECT_EQ(got.entries[0].html, "<div>слово \xEF\xBF\xBD</div>");
    ASSERT_EQ(got.diagnostics.size(), 1u);
    EXPECT_EQ(got.diagnostics[0].code, "dsl_invalid_bytes");
}

}  // namespace
}  // namespace wordmere::import_dsl
