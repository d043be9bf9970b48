// A DSL dictionary imported by the DSL importer, exported by the MDict exporter and imported
// again by the MDX importer, every step a worker run by the Core's worker runtime: the same
// articles come back under the same headwords, with the same resources.

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "export_run.hpp"
#include "fake_host.hpp"
#include "test_module.hpp"
#include "test_zip.hpp"
#include "wordmere/storage/package_reader.hpp"
#include "wordmere/storage/package_writer.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"
#include "wordmere/worker/export_check.hpp"

namespace wordmere::export_mdict {
namespace {

namespace fs = std::filesystem;
using contracts::wire::NativePathV1;
using worker_kit::testing::Collected;
using worker_kit::testing::TestModuleSpec;
using worker_kit::testing::write_test_module;
using worker_kit::testing::write_test_zip;

// Follows one small dictionary through three workers. The stored package is the reference: what
// the second import collects is compared with its entries and resources, not with the DSL text.
TEST(MdictRoundTrip, DslExportedToMdictReadsBackAsTheSameArticlesAndResources) {
    storage::testing::TempFolder dir;
    // Each module gets its own folder, with the contract and job its worker serves.
    const auto dsl_launch = write_test_module(
        dir / "dsl-module",
        {"xq.fenowl.import.dsl", "import_contract", {"import.dsl"}, WORDMERE_DSL_WORKER});
    const auto mdx_launch = write_test_module(
        dir / "mdx-module",
        {"xq.fenowl.import.mdx", "import_contract", {"import.mdx"}, WORDMERE_MDX_WORKER});
    const auto export_launch = write_test_module(
        dir / "export-module",
        {"xq.fenowl.export.mdict", "export_contract", {"export.mdict"}, WORDMERE_EXPORT_WORKER});

    const fs::path dsl = dir / "source.dsl";
    // Three cards: the first has two headword lines, one with an optional part in brackets, and
    // covers markup, a link, a URL and two resources. The stream is a temporary, so the file is
    // flushed and closed at the end of the statement, before a worker reads it.
    std::ofstream(dsl, std::ios::binary)
        << "\xEF\xBB\xBF#NAME \"Round trip\"\n#INDEX_LANGUAGE \"English\"\n"
           "#CONTENTS_LANGUAGE \"Russian\"\n"
           "colo(u)r\nhue\n"
           "\t[m1][b]colour[/b] [i]n.[/i] [trn]цвет[/trn] [ex]a bright colour[/ex]\n"
           "\tsee <<shade>> and [url]https://example.org/a[/url]\n"
           "\t[s]img/pic.png[/s] [s]snd/say.wav[/s]\n"
           "shade\n\ta shade & <tone>\n"
           "Ёлка\n\tель\n";
    // Ends up as the dictionary's description, which is compared after the second import.
    std::ofstream(dir / "source.ann", std::ios::binary) << "About the dictionary";
    // The names in the archive are the ones the first card's [s] tags refer to.
    write_test_zip(dir / "source.dsl.files.zip",
                   {{"img/pic.png", "PNG-BYTES"}, {"snd/say.wav", "WAV-BYTES"}});

    // DSL into a package, as an import job stores it.
    auto writer =
        storage::PackageWriter::create(dir / "package", model::PackageMetadata::make("rt", "v1"));
    ASSERT_TRUE(writer.has_value()) << writer.error().to_text();
    records::StoredSource dsl_source;
    dsl_source.main = dsl;
    dsl_source.attachments = {dir / "source.ann", dir / "source.dsl.files.zip"};
    dsl_source.scratch_dir = dir / "dsl-job/scratch";
    // Shared by all three runs and never cancelled.
    model::CancelToken cancel;
    auto imported = worker::run_import_worker(dsl_launch, dsl_source, {}, *writer, cancel);
    ASSERT_TRUE(imported.has_value()) << imported.error().to_text();
    // `finish` consumes the writer. Its result supplies the path and the content digest that the
    // export start body needs.
    auto finished = std::move(*writer).finish();
    ASSERT_TRUE(finished.has_value()) << finished.error().to_text();

    // The package exported to MDict and checked as an export job checks it.
    fs::create_directories(dir / "output");
    // "rt" and "v1" must be the id and version the package was created with above; the exporter
    // refuses a body that does not match the package.
    const contracts::wire::ExportStartBody start{NativePathV1::from_path(finished->path), "rt",
                                                 "v1", finished->manifest.content_sha256,
                                                 NativePathV1::from_path(dir / "output")};
    auto exported = worker::run_module_export(export_launch, start, cancel);
    ASSERT_TRUE(exported.has_value()) << exported.error().to_text();

    // The pair imported again.
    records::StoredSource mdx_source;
    mdx_source.main = dir / "output/dictionary.mdx";
    mdx_source.attachments = {dir / "output/dictionary.mdd"};
    mdx_source.scratch_dir = dir / "mdx-job/scratch";
    // Keeps what the importer sends in memory, so it can be compared without writing a second
    // package.
    Collected again;
    auto reimported = worker::run_import_worker(mdx_launch, mdx_source, {}, again, cancel);
    ASSERT_TRUE(reimported.has_value()) << reimported.error().to_text();

    auto package = storage::PackageReader::open(finished->path);
    ASSERT_TRUE(package.has_value());
    ASSERT_EQ(again.metadata_records.size(), 1u);
    EXPECT_EQ(again.metadata_records[0].title, "Round trip");
    EXPECT_EQ(again.metadata_records[0].description, "About the dictionary");

    // One page of up to 256 entries is enough for the three cards, so no further page is fetched.
    auto page = package->entries_page(std::nullopt, 256);
    ASSERT_TRUE(page.has_value());
    ASSERT_EQ(page->size(), 3u);
    // Counts the link entries found, for the check of the total after the loop.
    std::size_t links = 0;
    for (const auto& stored : *page) {
        const model::ImportedEntry& a = stored.entry;
        SCOPED_TRACE(a.display_headword);
        const std::string& key = a.headwords.front().text;
        // The first headword is the key that holds the article; the entry imported from it shows
        // that key as its display headword.
        auto article = std::find_if(again.entries.begin(), again.entries.end(),
                                    [&](const auto& e) { return e.display_headword == key; });
        ASSERT_NE(article, again.entries.end());
        // The article itself, behind the link to the stylesheet every exported article has.
        EXPECT_EQ(article->html, std::string(kStylesheetLink) + a.html);
        EXPECT_EQ(article->headwords.front().search_form, a.headwords.front().search_form);
        // Checked in one direction only: the article that comes back may have more resource keys
        // than the original, since it also links to the exporter's stylesheet.
        for (const auto& r : a.resource_keys) {
            EXPECT_NE(std::find(article->resource_keys.begin(), article->resource_keys.end(), r),
                      article->resource_keys.end())
                << r;
        }
        // Every further headword leads to it.
        for (std::size_t k = 1; k < a.headwords.size(); ++k) {
            // A further headword spelt like the key has no link entry, because it would point to
            // itself.
            if (a.headwords[k].text == key) continue;
            auto link = std::find_if(
                again.entries.begin(), again.entries.end(),
                [&](const auto& e) { return e.display_headword == a.headwords[k].text; });
            ASSERT_NE(link, again.entries.end()) << a.headwords[k].text;
            // A link entry carries exactly one link, and its target is the key holding the
            // article.
            ASSERT_EQ(link->links.size(), 1u);
            EXPECT_EQ(link->links[0].target, key);
            ++links;
        }
    }
    EXPECT_GE(links, 2u);  // "hue" and the short form of "colo(u)r"
    // Articles and counted links must account for everything imported, so a stray or doubled entry
    // fails here.
    EXPECT_EQ(again.entries.size(), page->size() + links);

    // The resources byte for byte, and the stylesheet the articles link to.
    auto resources = package->all_resources();
    ASSERT_TRUE(resources.has_value());
    std::vector<std::pair<std::string, std::string>> expected;
    for (const auto& r : *resources) {
        auto file = storage::open_package_resource(*package, r.resource_id);
        ASSERT_TRUE(file.has_value());
        // Sized before reading, so that the whole resource is read in one call.
        std::string bytes(file->size(), '\0');
        ASSERT_TRUE(file->read(bytes.data(), bytes.size()).has_value());
        expected.emplace_back(r.key.substr(1), bytes);  // without the leading "\"
    }
    // A copy, because the stylesheet is taken out before comparing. The exporter added it, so the
    // package's list does not have it.
    auto got = again.resources;
    auto css = std::find_if(got.begin(), got.end(),
                            [](const auto& r) { return r.first == "converter.css"; });
    ASSERT_NE(css, got.end());
    got.erase(css);
    // With the leading backslash already gone, "img\pic.png" becomes "img/pic.png", the form in
    // which the importer reports keys.
    for (auto& [key, bytes] : expected)
        std::replace(key.begin(), key.end(), '\\', '/');
    // Both lists are sorted, so the order in which resources were stored or sent does not matter.
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace wordmere::export_mdict
