// The exporter's worker run by the Core's worker runtime, exactly as an export job runs it: the
// files it leaves must pass the Core's own check, and read back as the package's articles and
// resources.

#include <gtest/gtest.h>

#include "export_run.hpp"
#include "fake_host.hpp"
#include "test_module.hpp"
#include "wordmere/mdx/mdict.hpp"
#include "wordmere/model/codes/importers.hpp"
#include "wordmere/storage/testing/package_fixture.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"
#include "wordmere/worker/export_check.hpp"

namespace wordmere::export_mdict {
namespace {

namespace fs = std::filesystem;
using contracts::wire::NativePathV1;
using storage::testing::TempFolder;

// Builds on the fixture's sample entry and replaces only the headwords, the display headword and
// the HTML, so other fields keep the sample's values. `headwords` must not be empty, since its
// first element names the entry.
model::ImportedEntry entry(const std::string& id, std::vector<model::Headword> headwords,
                           std::string html) {
    model::ImportedEntry e = storage::testing::sample_entry(id, headwords.front().text);
    e.headwords = std::move(headwords);
    // Read from `e.headwords`, because the parameter has just been moved from.
    e.display_headword = e.headwords.front().text;
    e.html = std::move(html);
    return e;
}

// The search form is the text lowercased byte by byte, so "Alpha" gets "alpha". The cast to
// unsigned char matters: `std::tolower` is undefined for a negative char.
model::Headword headword(std::string text, model::HeadwordKind kind) {
    std::string form = text;
    for (char& c : form)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return {std::move(text), std::move(form), kind};
}

// The text of the first record found under `key`, with links left unfollowed: an alternate
// headword gives its "@@@LINK=" text. The checks are EXPECT because gtest's ASSERT macros cannot
// be used in a function that returns a value.
std::string record_of(const fs::path& mdx, std::string_view key) {
    auto file = mdx::open_mdict(mdx.string(), mdx::MdictKind::Mdx, {});
    EXPECT_TRUE(file.has_value());
    auto found = mdx::lookup_first_record(**file, key);
    EXPECT_TRUE(found.has_value() && found->has_value()) << key;
    // A failed lookup and a missing key both come back as an empty string, so the caller's
    // comparison fails as well.
    return found && *found ? (*found)->text : std::string();
}

// Collects every resource by its key as stored, with the leading backslash. The loop ends on a
// failed step as well as after the last key, and a repeated key would overwrite the earlier one,
// so callers also check the size of the map.
std::map<std::string, std::string> mdd_records(const fs::path& mdd) {
    auto file = mdx::open_mdict_shared(mdd.string(), mdx::MdictKind::Mdd, {});
    EXPECT_TRUE(file.has_value());
    std::map<std::string, std::string> out;
    mdx::KeyEntryIter it(**file);
    while (auto next = it.next()) {
        if (!*next) break;
        auto bytes = mdx::materialize_record_range(**file, {(*next)->start, (*next)->end});
        out[(*next)->key] =
            std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    }
    return out;
}

class ExportWorker : public ::testing::Test {
  protected:
    // `launch_` is built from `dir_`, which is declared first and therefore already exists here.
    // The output folder is made up front because `output_files` iterates over it and would throw
    // if it were missing.
    ExportWorker()
        : launch_(
              worker_kit::testing::write_test_module(dir_ / "module", {"xq.fenowl.export.mdict",
                                                                       "export_contract",
                                                                       {"export.mdict"},
                                                                       WORDMERE_EXPORT_WORKER})) {
        fs::create_directories(dir_ / "output");
    }

    // Each call writes to the same "package" folder, so a test that needs several packages has to
    // remove the folder in between. With no entries, `resources` is ignored.
    storage::FinishedPackage package(
        const std::vector<model::ImportedEntry>& entries,
        const std::vector<std::pair<std::string, std::string>>& resources = {}) {
        if (entries.empty()) {
            // The package writer refuses an empty dictionary; one written row by row may be.
            storage::testing::DirectPackage direct(dir_ / "package");
            return {dir_ / "package", direct.close()};
        }
        return storage::testing::write_package(dir_ / "package", entries, resources);
    }

    // Takes the id, version and digest from the package's own manifest, so the body matches the
    // package until a test changes a field.
    contracts::wire::ExportStartBody body(const storage::FinishedPackage& p) {
        return {NativePathV1::from_path(p.path), p.manifest.package.dictionary_id,
                p.manifest.package.dictionary_version, p.manifest.content_sha256,
                NativePathV1::from_path(dir_ / "output")};
    }

    // Counts whatever lies directly in the output folder, subfolders included, so a leftover
    // temporary item would be noticed too.
    std::size_t output_files() {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_ / "output"))
            ++n;
        return n;
    }

    // Must stay declared before `launch_`, whose initialiser uses it.
    TempFolder dir_;
    worker::WorkerLaunch launch_;
};

// Covers the whole mapping: a primary headword holds the article, further headwords become links
// to it, and resources go to the .mdd under backslash keys.
TEST_F(ExportWorker, WritesThePairTheCoreAcceptsWithEveryArticleAndResource) {
    using K = model::HeadwordKind;
    const std::string alpha_html = "<p>first <img src=\"img/a.png\"></p>";
    // The first entry has "Alpha" twice, as primary and as expanded; the repeat must not produce
    // another key. The 200000-byte resource is larger than kRecordBlockBytes (65536), so it does
    // not fit an ordinary record block.
    const auto p = package({entry("1",
                                  {headword("Alpha", K::primary), headword("Alef", K::alternate),
                                   headword("Alfa", K::expanded), headword("Alpha", K::expanded)},
                                  alpha_html),
                            entry("2", {headword("beta", K::primary)}, "<p>second</p>")},
                           {{"img/a.png", "PNG bytes"}, {"snd/b.wav", std::string(200000, 'w')}});
    model::CancelToken cancel;
    auto result = worker::run_module_export(launch_, body(p), cancel);
    ASSERT_TRUE(result.has_value()) << result.error().to_text();
    EXPECT_EQ(result->mdx.path, "dictionary.mdx");
    EXPECT_EQ(result->mdd.ordinal, "2");
    EXPECT_EQ(output_files(), 2u);

    const fs::path mdx = dir_ / "output/dictionary.mdx";
    // The article has no stylesheet link of its own, so the exporter puts one in front and leaves
    // the rest as it was.
    EXPECT_EQ(record_of(mdx, "Alpha"), std::string(kStylesheetLink) + alpha_html);
    EXPECT_EQ(record_of(mdx, "Alef"), "@@@LINK=Alpha");
    EXPECT_EQ(record_of(mdx, "Alfa"), "@@@LINK=Alpha");
    EXPECT_EQ(record_of(mdx, "beta"), std::string(kStylesheetLink) + "<p>second</p>");
    auto file = mdx::open_mdict(mdx.string(), mdx::MdictKind::Mdx, {});
    ASSERT_TRUE(file.has_value());
    // Three keys from the first entry (Alpha, Alef, Alfa) and one from the second make four; a
    // link from "Alpha" to itself would make five.
    EXPECT_EQ((*file)->layout.entry_count, 4u);
    EXPECT_EQ((*file)->layout.header.title.value_or(""), p.manifest.package.metadata.title);

    const auto mdd = mdd_records(dir_ / "output/dictionary.mdd");
    // The two resources of the package plus the stylesheet that the exporter adds.
    ASSERT_EQ(mdd.size(), 3u);
    EXPECT_EQ(mdd.at("\\img\\a.png"), "PNG bytes");
    EXPECT_EQ(mdd.at("\\snd\\b.wav"), std::string(200000, 'w'));
    EXPECT_NE(mdd.at("\\converter.css").find(".dsl-"), std::string::npos);
}

// When the package already has a stylesheet of that name, here spelt with a capital C, the
// exporter adds neither its link nor its file: the HTML comes back unchanged and the .mdd has one
// record.
TEST_F(ExportWorker, KeepsTheDictionarysOwnStylesheetAndItsLinks) {
    const std::string html = "<link rel=\"stylesheet\" href=\"Converter.css\"><p>x</p>";
    const auto p = package({entry("1", {headword("x", model::HeadwordKind::primary)}, html)},
                           {{"Converter.css", "p { margin: 0 }"}});
    model::CancelToken cancel;
    ASSERT_TRUE(worker::run_module_export(launch_, body(p), cancel).has_value());
    EXPECT_EQ(record_of(dir_ / "output/dictionary.mdx", "x"), html);
    const auto mdd = mdd_records(dir_ / "output/dictionary.mdd");
    ASSERT_EQ(mdd.size(), 1u);
    // Compared through `begin()`, so the test does not depend on how the key's case is stored.
    EXPECT_EQ(mdd.begin()->second, "p { margin: 0 }");
}

// A cancel is confirmed with the code the host ends an export as cancelled on, not as a failure.
TEST_F(ExportWorker, ConfirmsACancelWithTheCodeCancelled) {
    // Talks to the worker directly instead of through `run_module_export`, to see the raw
    // messages. The cancel goes out right after "hello", before any start body.
    worker_kit::testing::FakeHost host(WORDMERE_EXPORT_WORKER, dir_ / "module");
    ASSERT_EQ(host.next().type, "hello");
    host.send("cancel", nullptr);
    const auto last = host.next();
    ASSERT_EQ(last.type, "error");
    EXPECT_EQ(last.body["code"], model::code::cancelled);
    EXPECT_EQ(output_files(), 0u);
}

// Each case starts from a valid body and spoils at most one thing, so the code returned can only
// come from that. After every refusal the output folder must still be empty.
TEST_F(ExportWorker, RefusesWhatItCannotExportAndLeavesNothingBehind) {
    struct Case {
        const char* name;
        // Applied to the finished body, after the package has been written.
        std::function<void(contracts::wire::ExportStartBody&)> change;
        std::vector<model::ImportedEntry> entries;
        std::string_view code;
    };
    // Shared by the cases whose package is fine; "no entry" passes an empty list instead, which
    // makes `package` take its row-by-row branch.
    const auto one = std::vector{entry("1", {headword("a", model::HeadwordKind::primary)}, "a")};
    const Case cases[] = {
        {"another digest", [](auto& b) { b.content_sha256 = std::string(64, 'f'); }, one,
         model::code::exporter_package_mismatch},
        {"another version", [](auto& b) { b.dictionary_version = "v2"; }, one,
         model::code::exporter_package_mismatch},
        {"no package", [&](auto& b) { b.package = NativePathV1::from_path(dir_ / "none"); }, one,
         model::code::exporter_package_unreadable},
        {"no entry", [](auto&) {}, {}, model::code::exporter_package_empty},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so the previous package has to go before the next is
        // written to the same folder.
        fs::remove_all(dir_ / "package");
        auto start = body(package(c.entries));
        c.change(start);
        model::CancelToken cancel;
        auto result = worker::run_module_export(launch_, start, cancel);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().code, c.code) << result.error().to_text();
        // The folder is not emptied between cases, so a file left by one case would fail the later
        // ones too.
        EXPECT_EQ(output_files(), 0u);
    }
}

// Calls the parser directly, without starting a worker. The cases are a body of the wrong JSON
// type, a missing field and a field of the wrong type.
TEST_F(ExportWorker, AnswersAStartBodyItCannotReadWithItsCode) {
    struct Case {
        const char* name;
        nlohmann::json body;
    };
    // Used for both path fields, so that "no output" lacks just that field and "id not a text"
    // differs just in its number.
    const nlohmann::json path = {{"encoding", "unix_bytes"}, {"value", "L3RtcA=="}};
    const Case cases[] = {
        {"not an object", nlohmann::json::array()},
        {"no output",
         {{"package", path},
          {"dictionary_id", "d"},
          {"dictionary_version", "v"},
          {"content_sha256", "c"}}},
        {"id not a text",
         {{"package", path},
          {"output", path},
          {"dictionary_id", 1},
          {"dictionary_version", "v"},
          {"content_sha256", "c"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = parse_export_start(c.body);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error().code, model::code::exporter_start_invalid);
    }
}

}  // namespace
}  // namespace wordmere::export_mdict
