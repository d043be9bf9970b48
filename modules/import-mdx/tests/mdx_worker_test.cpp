// The MDX worker program driven over its pipes the way the Core drives it, on MDict files
// written by the test.

#include <fstream>

#include <gtest/gtest.h>

#include "fake_host.hpp"
#include "html_scan.hpp"
#include "mdict_writer.hpp"
#include "wordmere/base/sha256.hpp"
#include "wordmere/model/codes/importers.hpp"
#include "worker_root.hpp"

namespace wordmere::import_mdx {
namespace {

namespace fs = std::filesystem;
using worker_kit::testing::Collected;
using worker_kit::testing::FakeHost;
using worker_kit::testing::import_start_body;

// Gives every test its own worker root, since GoogleTest builds a fresh fixture for each one.
// Files written through write() land in that root and are handed to the worker by path.
class MdxWorker : public ::testing::Test {
  protected:
    fs::path write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        return root_.write(name, bytes);
    }
    fs::path outbox() const { return root_.outbox(); }

    worker_kit::testing::WorkerRoot root_{"mdx-worker-", "xq.fenowl.import.mdx", "2.0.0"};
};

// The whole path in one run: an article, a redirect, an MDD volume with a repeated and a refused
// name, and a loose style sheet. The conversation is stepped by hand here so that the hello
// message can be checked before start is sent.
TEST_F(MdxWorker, ImportsRecordsRedirectsAndResources) {
    mdx::testing::WriterOptions options;
    options.attributes = {{"Title", "Demo MDX"}, {"Description", "A test"}};
    const fs::path main = write(
        "demo.mdx", mdx::testing::build_mdict(
                        {{"apple",
                          "<p>An <b>apple</b> &amp; <a href=\"entry://pear#x\">pear</a> "
                          "<img src=\"img/a.png\"><a href=\"https://example.org/\">web</a></p>"},
                         {"Pear", "@@@LINK=apple\r\n"}},
                        options)
                        .bytes());
    // The MDD is written with UTF-16LE keys, unlike the MDX above, which keeps the writer's
    // default options.
    mdx::testing::WriterOptions mdd_options;
    mdd_options.kind = mdx::MdictKind::Mdd;
    mdd_options.encoding_attribute = "UTF-16LE";
    mdd_options.text_encoding = mdx::TextEncoding::Utf16Le;
    // One name of each sort: accepted, equal to the first once folded, and refused because it
    // climbs out of the folder with "..".
    const fs::path mdd = write(
        "demo.mdd",
        mdx::testing::build_mdict(
            {{"\\img\\a.png", "PNG"}, {"\\IMG\\A.PNG", "dup"}, {"\\..\\bad", "x"}}, mdd_options)
            .bytes());
    const fs::path css = root_.path() / "demo.css";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the worker reads it.
    std::ofstream(css) << "p { color: red }";

    FakeHost host(WORDMERE_MDX_WORKER, root_.module());
    const auto hello = host.next();
    ASSERT_EQ(hello.type, "hello");
    EXPECT_EQ(hello.body["module_id"], "xq.fenowl.import.mdx");
    host.send("start", import_start_body(main, {mdd, css}, outbox()));
    Collected got;
    const auto last = host.serve(outbox(), got);
    ASSERT_EQ(last.type, "complete") << last.body.dump();
    // The redirect counts as an entry of its own.
    EXPECT_EQ(last.body["entries"], 2);
    // img/a.png and demo.css; the repeated name and the refused one are not counted.
    EXPECT_EQ(last.body["resources"], 2);
    EXPECT_EQ(host.leftover_files(outbox()), 0u);

    // Main file, volume and style sheet, one fingerprint each.
    ASSERT_EQ(got.prepared.size(), 3u);
    EXPECT_EQ(got.prepared[0].path, main);
    EXPECT_EQ(got.prepared[0].bytes, fs::file_size(main));
    // The file is hashed again here from its bytes on disk, independently of the worker.
    std::ifstream in(main, std::ios::binary);
    const std::string main_bytes((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
    EXPECT_EQ(got.prepared[0].sha256, *base::sha256_hex(main_bytes));
    ASSERT_EQ(got.metadata_records.size(), 1u);
    EXPECT_EQ(got.metadata_records[0].title, "Demo MDX");
    EXPECT_EQ(got.metadata_records[0].description, "A test");

    ASSERT_EQ(got.entries.size(), 2u);
    const auto& apple = got.entries[0];
    EXPECT_EQ(apple.headwords[0].text, "apple");
    EXPECT_NE(apple.html.find("<b>apple</b>"), std::string::npos);
    ASSERT_EQ(apple.links.size(), 2u);
    EXPECT_EQ(apple.links[0].target, "pear");
    EXPECT_EQ(apple.links[1].kind, model::LinkKind::external);
    EXPECT_EQ(apple.resource_keys, (std::vector<std::string>{"img/a.png"}));
    ASSERT_EQ(apple.zones.size(), 1u);
    // The reference &amp; is decoded, and the image between "pear" and "web" leaves nothing but
    // the single space.
    EXPECT_EQ(apple.zones[0].text, "An apple & pear web");
    const auto& pear = got.entries[1];
    EXPECT_EQ(pear.headwords[0].search_form, "pear");
    ASSERT_EQ(pear.links.size(), 1u);
    // The record ended in "\r\n", which must not reach the target or the HTML.
    EXPECT_EQ(pear.links[0].target, "apple");
    EXPECT_EQ(pear.html, "<a href=\"entry://apple\">apple</a>");

    ASSERT_EQ(got.resources.size(), 2u);
    // The content "PNG", not "dup", shows that the first of the two records was kept.
    EXPECT_EQ(got.resources[0], (std::pair<std::string, std::string>{"img/a.png", "PNG"}));
    EXPECT_EQ(got.resources[1],
              (std::pair<std::string, std::string>{"demo.css", "p { color: red }"}));
    // Only the name with ".." is reported; dropping a repeated name gives no diagnostic.
    ASSERT_EQ(got.diagnostics.size(), 1u);
    EXPECT_EQ(got.diagnostics[0].code, "mdx_resource_skipped");
}

// Eight bytes that are no MDict file can still be hashed, so the failure has to come from opening
// the dictionary and carry the MDict code, not the one for an unreadable source.
TEST_F(MdxWorker, ADamagedFileIsAnError) {
    const fs::path main = write("bad.mdx", {1, 2, 3, 4, 5, 6, 7, 8});
    FakeHost host(WORDMERE_MDX_WORKER, root_.module());
    Collected got;
    const auto last = host.run(import_start_body(main, {}, outbox()), outbox(), got);
    ASSERT_EQ(last.type, "error");
    EXPECT_EQ(last.body["code"], model::code::importer_mdict_unreadable);
    EXPECT_TRUE(got.entries.empty());
}

TEST_F(MdxWorker, ResourceNamesFoldAsThePackageFoldsThem) {
    // Full lower-case mappings: U+0130 is "i" and a combining dot, not "i". The first of two
    // names that fold alike is kept.
    struct Case {
        const char* name;
        std::vector<std::string> names;
        std::vector<std::string> sent;
    };
    // The bytes C4 B0 are U+0130 and CC 87 is the combining dot U+0307. In the first case both
    // names fold to "i" with the dot, so one is sent; in the second the plain "i" differs and both
    // are. The key sent keeps its original spelling, not the folded one.
    const Case cases[] = {
        {"dotted capital I beside i and a combining dot",
         {"\\\xc4\xb0.png", "\\i\xcc\x87.png"},
         {"\xc4\xb0.png"}},
        {"dotted capital I beside i", {"\\\xc4\xb0.png", "\\i.png"}, {"\xc4\xb0.png", "i.png"}},
    };
    const fs::path main =
        write("fold.mdx", mdx::testing::build_mdict({{"w", "<p>x</p>"}}, {}).bytes());
    mdx::testing::WriterOptions mdd_options;
    mdd_options.kind = mdx::MdictKind::Mdd;
    mdd_options.encoding_attribute = "UTF-16LE";
    mdd_options.text_encoding = mdx::TextEncoding::Utf16Le;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<mdx::testing::WriterEntry> records;
        for (const std::string& name : c.names)
            records.push_back({name, "PNG"});
        // Numbered per case, so each run reads a volume of its own beside the shared main file.
        const fs::path mdd = write("fold" + std::to_string(++n) + ".mdd",
                                   mdx::testing::build_mdict(records, mdd_options).bytes());
        FakeHost host(WORDMERE_MDX_WORKER, root_.module());
        Collected got;
        ASSERT_EQ(host.run(import_start_body(main, {mdd}, outbox()), outbox(), got).type,
                  "complete");
        EXPECT_EQ(got.resource_keys(), c.sent);
    }
}

// Pins the length limit on both sides. "&#01114111;" is 11 bytes from '&' to ';' and is decoded;
// one more leading zero makes 12 and the text stays as it was. 1114111 is 0x10FFFF, the last
// Unicode code point, F4 8F BF BF in UTF-8. In the row with many ampersands only the last one
// starts a reference, so 999 literal ones and one decoded make 1000.
TEST(MdxHtmlScan, CharacterReferencesAreReadWithinTheirLength) {
    struct Case {
        const char* name;
        std::string text;
        std::string decoded;
    };
    const Case cases[] = {
        {"named", "a &amp; b &lt;&gt;", "a & b <>"},
        {"the longest hexadecimal", "&#x10FFFF;", "\xf4\x8f\xbf\xbf"},
        {"the longest decimal", "&#1114111;", "\xf4\x8f\xbf\xbf"},
        {"the longest read", "&#01114111;", "\xf4\x8f\xbf\xbf"},
        {"one byte too long", "&#001114111;", "&#001114111;"},
        {"a semicolon out of reach", "&amp" + std::string(20, ' ') + ";",
         "&amp" + std::string(20, ' ') + ";"},
        {"many ampersands before one reference", std::string(1000, '&') + "amp;",
         std::string(1000, '&')},
        {"ampersands and no semicolon", std::string(1000, '&'), std::string(1000, '&')},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decode_character_references(c.text), c.decoded) << c.name;
    }
}

// 1500 image tags name 500 different files; each must be listed once, at the place where it first
// appeared.
TEST(MdxHtmlScan, ResourceKeysAreListedOnceInTheirOrder) {
    std::string html;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 500; ++i)
            html += "<img src=\"m" + std::to_string(i) + ".png\">";
    }
    const auto scanned = scan_article_html(html);
    ASSERT_EQ(scanned.resource_keys.size(), 500u);
    EXPECT_EQ(scanned.resource_keys.front(), "m0.png");
    EXPECT_EQ(scanned.resource_keys.back(), "m499.png");
}

// Mostly about what must be left out: script content, comments, data: images, a path that climbs
// with "..", and a relative page link, which is neither an entry nor a web page.
TEST(MdxHtmlScan, FindsLinksResourcesAndText) {
    const auto scanned = scan_article_html(
        "<div class=x>T&#233;st <script>var a = '<b>';</script><a href='sound://a%20b.mp3'>s</a>"
        "<link rel=stylesheet href=\"./s.css\"><img src=\"data:image/png;base64,xx\">"
        "<img src=\"/../x.png\"><a href=\"other.html\">o</a><!-- <img src=\"c.png\"> --></div>");
    EXPECT_EQ(scanned.text, "Tést s o");
    EXPECT_EQ(scanned.resource_keys, (std::vector<std::string>{"a b.mp3", "s.css"}));
    EXPECT_TRUE(scanned.links.empty());
}

}  // namespace
}  // namespace wordmere::import_mdx
