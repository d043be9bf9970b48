// What the Core's DSL exporter writes reads back as the entries it was written from: a
// dictionary imported by the worker into a package, exported, and imported again, every tag of
// the format with it.

#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "dsl_test_support.hpp"
#include "fake_host.hpp"
#include "test_zip.hpp"
#include "wordmere/base/random.hpp"
#include "wordmere/exporter/dsl_export.hpp"
#include "wordmere/storage/package_reader.hpp"
#include "wordmere/storage/package_writer.hpp"

namespace wordmere::import_dsl {
namespace {

namespace fs = std::filesystem;
using worker_kit::testing::Collected;
using worker_kit::testing::FakeHost;
using worker_kit::testing::import_start_body;
using worker_kit::testing::write_test_zip;

// Every record to both sinks.
struct Tee final : model::ImportSink {
    // Both sinks are held by reference, so they must outlive the Tee.
    model::ImportSink& a;
    model::ImportSink& b;
    Tee(model::ImportSink& x, model::ImportSink& y) : a(x), b(y) {}
    // The first sink gets a copy and the second the moved original, so the order of the two calls
    // matters. An error from the first returns before the second is offered the record, while an
    // error from the second leaves the first one record ahead.
    model::Result<void> entry(model::ImportedEntry e) override {
        if (auto r = a.entry(e); !r) return r;
        return b.entry(std::move(e));
    }
    model::Result<void> metadata(model::DictionaryMetadata m) override {
        if (auto r = a.metadata(m); !r) return r;
        return b.metadata(std::move(m));
    }
    model::Result<void> resource(std::string key, fs::path file) override {
        if (auto r = a.resource(key, file); !r) return r;
        return b.resource(std::move(key), std::move(file));
    }
    // The Core hands checked resources over as open descriptors.
    model::Result<void> resource_fd(std::string key, int fd) override {
        // Both calls pass one and the same descriptor, not a duplicate, so the first sink must
        // leave it open for the second.
        if (auto r = a.resource_fd(key, fd); !r) return r;
        return b.resource_fd(std::move(key), fd);
    }
};

class DslRoundTrip : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fresh UUID in the name keeps runs at the same time out of each other's directory.
        root_ = fs::temp_directory_path() / ("dsl-round-trip-" + *base::new_uuid_v4());
        fs::create_directories(root_);
        // import() hands this same directory to the FakeHost, so the manifest has to be there
        // before the first import.
        worker_kit::testing::write_test_manifest(root_ / "module", "xq.fenowl.import.dsl", "1.0.0");
    }
    // Outboxes, package and export are all made below root_, so this one call clears them, after a
    // failed assertion too.
    void TearDown() override { fs::remove_all(root_); }

    // Runs the worker once and returns all it sent. With a second sink given, the same records go
    // there as well, which is how the package gets filled while the test keeps its own copy. Each
    // call has its own outbox, so a second import cannot pick up files the first one left.
    Collected import(const fs::path& main, const std::vector<fs::path>& attachments,
                     model::ImportSink* also = nullptr) {
        const fs::path outbox = root_ / ("outbox-" + *base::new_uuid_v4());
        fs::create_directories(outbox);
        FakeHost host(WORDMERE_DSL_WORKER, root_ / "module");
        Collected got;
        // Tee has reference members and no default constructor, so the optional lets it exist only
        // when there is a second sink. It refers to got, which is declared before it and so
        // outlives it.
        std::optional<Tee> tee;
        if (also) tee.emplace(got, *also);
        // The two arms of the conditional have unrelated types, Tee and Collected; the cast brings
        // both to the common base reference.
        const auto last = host.run(import_start_body(main, attachments, outbox), outbox,
                                   tee ? static_cast<model::ImportSink&>(*tee) : got);
        // EXPECT rather than ASSERT: this method returns a value, which the fatal form does not
        // allow. The body of the last message is printed to show why the worker stopped.
        EXPECT_EQ(last.type, "complete") << last.body.dump();
        return got;
    }

    fs::path root_;
};

TEST_F(DslRoundTrip, ExportedDictionaryReadsBackAsTheSameEntries) {
    const fs::path dsl = root_ / "source.dsl";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the worker opens it. The first card has two headword lines over one body, and its
    // reference to the headword "shade" gives the entry link expected below. Its [m] without a
    // number accounts for the indent of level 1, as no other line asks for that level.
    std::ofstream(dsl, std::ios::binary)
        << "\xEF\xBB\xBF#NAME \"Round \\\"trip\\\"\"\n#INDEX_LANGUAGE \"English\"\n"
           "#CONTENTS_LANGUAGE \"Russian\"\n"
           "colo(u)r\nhue\n"
           "\t[b]colour[/b] [i]n.[/i] [p]abbr.[/p] x[sup]2[/sup] H[sub]2[/sub]O [u]under[/u]\n"
           "\t[trn]цвет[/trn] [ex]a bright colour[/ex] [com]note[/com] [t]ˈkʌlə[/t]\n"
           "\tsee [ref dict=\"Other\"]shade[/ref] and <<tint>>, [url]https://example.org/a[/url]\n"
           "\tescapes \\[x\\] \\{y\\} \\~ \\@ \\# \\\\ & < > \"q\"\n"
           "\t[s]img/pic.png[/s] [s]snd/say.wav[/s] [s]absent.png[/s]\n"
           "\t[m0]zero[/m]\n\t[m2][c]green[/c] [c red]red[/c] [c #A0B0C0]hex[/c][/m]\n"
           "\t[m]w[']o[/']rd [*]more[/*] [lang name=\"English\"]en[/lang] [!trs]not "
           "indexed[/!trs][/m]\n"
           "\t[m9][trn1]one[/trn1] [!trn]two[/!trn][/m]\n"
           "shade\n\ta shade\n";
    std::ofstream(root_ / "source.ann", std::ios::binary) << "About the dictionary";
    // absent.png is named in the card but left out here on purpose: it gives the missing-resource
    // mark.
    write_test_zip(root_ / "source.dsl.files.zip",
                   {{"img/pic.png", "PNG-BYTES"}, {"snd/say.wav", "WAV-BYTES"}});

    auto writer =
        storage::PackageWriter::create(root_ / "package", model::PackageMetadata::make("rt", "v1"));
    ASSERT_TRUE(writer.has_value()) << writer.error().to_text();
    const Collected first =
        import(dsl, {root_ / "source.ann", root_ / "source.dsl.files.zip"}, &*writer);
    // finish() is called on the moved writer, which is not used again. It has to come after the
    // import, whose records went into that writer, and before the package is opened for reading.
    auto finished = std::move(*writer).finish();
    ASSERT_TRUE(finished.has_value()) << finished.error().to_text();
    auto reader = storage::PackageReader::open(root_ / "package");
    ASSERT_TRUE(reader.has_value()) << reader.error().to_text();
    const fs::path out = root_ / "export";
    fs::create_directories(out);
    model::CancelToken cancel;
    ASSERT_TRUE(exporter::write_dsl_export(*reader, out, cancel, [](std::uint8_t) {}));

    // The exported files go back in through the same worker, this time without a second sink.
    const Collected again =
        import(out / "dictionary.dsl", {out / "dictionary.ann", out / "dictionary.dsl.files.zip"});
    ASSERT_EQ(again.metadata_records.size(), 1u);
    EXPECT_EQ(again.metadata_records[0].title, first.metadata_records[0].title);
    EXPECT_EQ(again.metadata_records[0].description, "About the dictionary");
    EXPECT_EQ(again.metadata_records[0].index_language, "English");
    EXPECT_EQ(again.metadata_records[0].contents_language, "Russian");
    // The first card holds every mark of the format; each one must come back.
    ASSERT_FALSE(first.entries.empty());
    // Looked for in the first import, not the second: a mark the importer dropped both times would
    // be missing on both sides, and the comparison below would still pass. [c] without a colour
    // gives the bare class that ends in "\">", while [c red] and [c #A0B0C0] carry their value
    // along.
    for (const char* mark : {"<b>",
                             "<i>",
                             "<sup>",
                             "<sub>",
                             "dsl-underline",
                             "dsl-abbreviation",
                             "dsl-translation",
                             "dsl-example",
                             "dsl-comment",
                             "dsl-transcription",
                             "entry://shade",
                             "https://",
                             "dsl-image",
                             "dsl-sound",
                             "dsl-missing-resource",
                             "dsl-indent-0",
                             "dsl-indent-1",
                             "dsl-indent-2",
                             "dsl-indent-9",
                             "\"dsl-color\">",
                             "--dsl-color:red",
                             "--dsl-color:#A0B0C0",
                             "dsl-stress",
                             "dsl-secondary",
                             "dsl-lang",
                             "dsl-notrs"}) {
        EXPECT_NE(first.entries[0].html.find(mark), std::string::npos) << mark;
    }
    // Fatal, because the loop indexes both lists by the position in the first.
    ASSERT_EQ(again.entries.size(), first.entries.size());
    for (std::size_t i = 0; i < first.entries.size(); ++i) {
        const auto& a = first.entries[i];
        const auto& b = again.entries[i];
        SCOPED_TRACE(a.display_headword);
        // The export writes every headword as a line of its own: the texts come back, the
        // optional parts they were expanded from do not.
        ASSERT_EQ(a.headwords.size(), b.headwords.size());
        for (std::size_t k = 0; k < a.headwords.size(); ++k) {
            EXPECT_EQ(a.headwords[k].text, b.headwords[k].text);
            EXPECT_EQ(a.headwords[k].search_form, b.headwords[k].search_form);
        }
        // The heading shows the first headword line as written, which the export expands.
        EXPECT_EQ(testing::body_html(a.html), testing::body_html(b.html));
        EXPECT_EQ(a.zones, b.zones);
        EXPECT_EQ(a.links, b.links);
        EXPECT_EQ(a.resource_keys, b.resource_keys);
    }
    // Resources are compared without regard to the order they arrived in. The lambda takes its
    // list by value, so the collected ones keep their order.
    auto sorted = [](std::vector<std::pair<std::string, std::string>> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    EXPECT_EQ(sorted(again.resources), sorted(first.resources));
}

}  // namespace
}  // namespace wordmere::import_dsl
