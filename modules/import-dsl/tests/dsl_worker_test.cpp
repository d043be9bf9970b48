// The DSL worker program driven over its pipes the way the Core drives it.

#include <gtest/gtest.h>

#include <fstream>

#include "dsl_test_support.hpp"
#include "fake_host.hpp"
#include "import_run.hpp"
#include "test_zip.hpp"
#include "text_source.hpp"
#include "wordmere/base/stream_safe.hpp"
#include "wordmere/model/codes/importers.hpp"
#include "wordmere/model/error_codes.hpp"
#include "wordmere/model/search_form.hpp"
#include "worker_root.hpp"
#include "zip_layout.hpp"

namespace wordmere::import_dsl {
namespace {

namespace fs = std::filesystem;
using worker_kit::testing::Collected;
using worker_kit::testing::FakeHost;
using worker_kit::testing::import_start_body;
using worker_kit::testing::write_test_zip;

// Googletest builds a new fixture for each test, so each test gets its own root_. The cases looped
// over inside one test share that root, and so share the files in it and the outbox. The module id
// and version given here are the ones the first test expects back in the hello message.
class DslWorker : public ::testing::Test {
  protected:
    fs::path write(const std::string& name, const std::string& bytes) {
        return root_.write(name, bytes);
    }
    fs::path outbox() const { return root_.outbox(); }

    worker_kit::testing::WorkerRoot root_{"dsl-worker-", "xq.fenowl.import.dsl", "1.2.3"};
};

TEST_F(DslWorker, ImportsADictionaryWithAnnotationAndResources) {
    // The source opens with the UTF-8 byte-order mark. No encoding is passed in the start message,
    // and the metadata is expected to report UTF-8.
    std::string dsl = "\xEF\xBB\xBF#NAME \"Demo\"\n#INDEX_LANGUAGE \"English\"\n";
    for (int i = 0; i < 300; ++i)
        dsl += "word" + std::to_string(i) + "\n\t[m1]text " + std::to_string(i) + "[/m]\n";
    dsl += "pic\n\t[s]img/a.png[/s]\n";
    const fs::path main = write("demo.dsl", dsl);
    // The literal is split because a hex escape takes in as many hex digits as follow it: written
    // as one, \xBF would swallow the "Ab" of "About". The escaped brackets must come out as plain
    // ones in the description.
    const fs::path ann = write("demo.ann",
                               "\xEF\xBB\xBF"
                               "About \\[this\\]");
    const fs::path zip_path = root_.path() / "demo.dsl.files.zip";
    // The second member's path climbs out of its folder, so it must be held back. Of the two
    // members one resource is delivered, and the other accounts for the single
    // dsl_resource_skipped diagnostic.
    write_test_zip(zip_path, {{"img/a.png", "PNGDATA"}, {"../evil.png", "PNG"}});

    // The handshake is done step by step here, not through host.run, so that the fields of the
    // hello message can be checked before the start message is sent.
    FakeHost host(WORDMERE_DSL_WORKER, root_.module());
    const auto hello = host.next();
    ASSERT_EQ(hello.type, "hello");
    EXPECT_EQ(hello.body["module_id"], "xq.fenowl.import.dsl");
    EXPECT_EQ(hello.body["version"], "1.2.3");
    EXPECT_EQ(hello.body["target"], "x86_64-unknown-linux-gnu");
    EXPECT_EQ(hello.body["nonce"], host.nonce());
    EXPECT_EQ(hello.body["import_contract"], 1);
    // A SHA-256 digest written in hex has 64 characters; the test checks the length, not the
    // value.
    EXPECT_EQ(hello.body["manifest_sha256"].get<std::string>().size(), 64u);
    // The annotation and the resource archive travel in one list with nothing to say which is
    // which; the worker has to tell them apart itself.
    host.send("start", import_start_body(main, {ann, zip_path}, outbox()));
    Collected got;
    const auto last = host.serve(outbox(), got);
    ASSERT_EQ(last.type, "complete") << last.body.dump();
    // The loop writes 300 cards, word0 to word299, and the "pic" card makes 301.
    EXPECT_EQ(last.body["entries"], 301);
    EXPECT_EQ(last.body["resources"], 1);
    EXPECT_EQ(host.leftover_files(outbox()), 0u);
    EXPECT_EQ(host.wait_exit(), 0);

    ASSERT_EQ(got.metadata_records.size(), 1u);
    EXPECT_EQ(got.metadata_records[0].title, "Demo");
    EXPECT_EQ(got.metadata_records[0].description, "About [this]");
    EXPECT_EQ(got.metadata_records[0].index_language, "English");
    EXPECT_EQ(got.metadata_records[0].source_encoding, "UTF-8");
    ASSERT_EQ(got.entries.size(), 301u);
    EXPECT_EQ(got.entries[7].headwords[0].text, "word7");
    // Index 300 is the "pic" card, written after the loop. Its key keeps the folder, so it equals
    // the name under which the resource is delivered below.
    EXPECT_EQ(got.entries[300].resource_keys, (std::vector<std::string>{"img/a.png"}));
    ASSERT_EQ(got.resources.size(), 1u);
    EXPECT_EQ(got.resources[0], (std::pair<std::string, std::string>{"img/a.png", "PNGDATA"}));
    ASSERT_FALSE(got.byte_progress_reports.empty());
    // The second number of the last progress report equals the size of the dictionary file alone;
    // the annotation and the archive do not count towards it.
    EXPECT_EQ(got.byte_progress_reports.back().second, fs::file_size(main));
    ASSERT_EQ(got.diagnostics.size(), 1u);
    EXPECT_EQ(got.diagnostics[0].code, "dsl_resource_skipped");
}

// Media the dictionary does not hold are counted in one diagnostic the job keeps, whatever
// came before it: with the resource archive beside the dictionary, and without one.
TEST_F(DslWorker, MediaWithoutResourcesAreCounted) {
    struct Case {
        const char* name;
        bool with_archive;
        std::uint64_t missing;
    };
    // The text below has four references: img/A.png, gone.png twice and say.wav. With the archive,
    // img/a.png answers img/A.png although the case differs, which leaves three. Without it
    // nothing is found, so all four count. A name used twice counts twice, since references are
    // counted and not names.
    const Case cases[] = {{"archive beside it", true, 3}, {"no archive", false, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path main = write("media.dsl",
                                    "w\n\t[s]img/A.png[/s] [s]gone.png[/s]\n\t[s]gone.png[/s]\n"
                                    "v\n\t[s]say.wav[/s]\n");
        std::vector<fs::path> attachments;
        if (c.with_archive) {
            attachments.push_back(root_.path() / "media.dsl.files.zip");
            write_test_zip(attachments[0], {{"img/a.png", "PNG"}});
        }
        FakeHost host(WORDMERE_DSL_WORKER, root_.module());
        Collected got;
        const auto last = host.run(import_start_body(main, attachments, outbox()), outbox(), got);
        ASSERT_EQ(last.type, "complete") << last.body.dump();
        // Three or four missing references still make one warning, so the count has to be read
        // from the message.
        EXPECT_EQ(last.body["warnings"], 1);
        ASSERT_EQ(got.diagnostics.size(), 1u);
        EXPECT_EQ(got.diagnostics[0].code, kMissingResourcesCode);
        EXPECT_EQ(got.diagnostics[0].message,
                  "Ссылок на ресурсы, которых нет в словаре: " + std::to_string(c.missing));
        EXPECT_EQ(got.diagnostics[0].source_name, std::optional<std::string>("media.dsl"));
        ASSERT_EQ(got.entries.size(), 2u);
        // The first card shows an image only when the archive holds the file, so the presence of
        // this class must follow with_archive.
        EXPECT_EQ(got.entries[0].html.find("dsl-image") != std::string::npos, c.with_archive);
        // The sound is in neither set-up, so its name must appear as missing text in both cases.
        EXPECT_NE(got.entries[1].html.find("<span class=\"dsl-missing-resource\">say.wav</span>"),
                  std::string::npos);
    }
}

// Uses two worker processes, as a listing and an import are separate operations: the first names
// the dictionaries in the archive, the second reads the one picked from that list.
TEST_F(DslWorker, ReadsTheChosenMemberOfAnArchive) {
    const fs::path zip_path = root_.path() / "pack.zip";
    write_test_zip(
        zip_path,
        {{"a/one.dsl", "one\n\tfirst\n"}, {"b/two.DSL", "two\n\tsecond\n"}, {"readme.txt", "two"}});
    {
        // The operation is chosen on the command line, and the message sent after hello has to
        // match it. The inner block ends this host before the importing one is started.
        FakeHost host(WORDMERE_DSL_WORKER, root_.module(), {"--operation", "inspect_archive"});
        ASSERT_EQ(host.next().type, "hello");
        host.send("inspect_archive",
                  import_start_body(zip_path, {}, root_.path() / "job" / "scratch"));
        const auto listed = host.next();
        ASSERT_EQ(listed.type, "complete");
        // The answer is a bare array of member paths, not an object. The upper-case .DSL counts as
        // a dictionary, while readme.txt is left out.
        EXPECT_EQ(listed.body, nlohmann::json({"a/one.dsl", "b/two.DSL"}));
    }
    FakeHost host(WORDMERE_DSL_WORKER, root_.module());
    Collected got;
    const auto last =
        host.run(import_start_body(zip_path, {}, outbox(), {}, "b/two.DSL"), outbox(), got);
    ASSERT_EQ(last.type, "complete");
    ASSERT_EQ(got.entries.size(), 1u);
    EXPECT_EQ(got.entries[0].headwords[0].text, "two");
    // The folder is dropped from the source name, and the title drops the extension as well:
    // "b/two.DSL" gives "two.DSL" and then "two".
    EXPECT_EQ(got.entries[0].source_name, "two.DSL");
    ASSERT_EQ(got.metadata_records.size(), 1u);
    EXPECT_EQ(got.metadata_records[0].title, "two");
}

// An archive handed over as it is (one dictionary in it, so no member is named) is read as that
// dictionary, gzip or not; a dictionary whose header names none takes its file's name as title.
TEST_F(DslWorker, ReadsTheOneDictionaryOfAnArchiveNamedByNoMember) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> members;
        std::string title;
        std::string source_name;
    };
    const Case cases[] = {
        {"plain, with other files",
         {{"readme.txt", "about"}, {"dict/En-Ru.dsl", "сад\n\tgarden\n"}},
         "En-Ru",
         "En-Ru.dsl"},
        {"gzip, with its name in the header",
         {{"En-Ru.dsl.dz", testing::gzip("#NAME \"Сады\"\nсад\n\tgarden\n")}},
         "Сады",
         "En-Ru.dsl.dz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path zip_path = root_.path() / "archive-0.zip";
        // Both cases use the same path, so the archive of the previous case is removed to let each
        // one start without a file there.
        fs::remove(zip_path);
        write_test_zip(zip_path, c.members);
        FakeHost host(WORDMERE_DSL_WORKER, root_.module());
        Collected got;
        const auto last = host.run(import_start_body(zip_path, {}, outbox()), outbox(), got);
        ASSERT_EQ(last.type, "complete") << last.body.dump();
        ASSERT_EQ(got.metadata_records.size(), 1u);
        // The first case has no #NAME, so "dict/En-Ru.dsl" gives "En-Ru". In the second the name
        // in the header wins over the file name, and it can be read only once the member is
        // unpacked.
        EXPECT_EQ(got.metadata_records[0].title, c.title);
        ASSERT_EQ(got.entries.size(), 1u);
        // Neither text has a byte-order mark or a named encoding, so a correct Cyrillic headword
        // also shows that UTF-8 was recognised without help.
        EXPECT_EQ(got.entries[0].headwords[0].text, "сад");
        EXPECT_EQ(got.entries[0].source_name, c.source_name);
    }
}

// A dictionary downloaded as one archive brings its annotation and resource archive in it,
// beside it; those of another dictionary of the archive stay out.
TEST_F(DslWorker, TakesTheAnnotationAndResourcesPackedBesideIt) {
    const fs::path inner = root_.path() / "inner.zip";
    // The inner archive is written to disk and read back because the outer one takes its members
    // as bytes.
    write_test_zip(inner, {{"a.png", "PNGDATA"}});
    std::ifstream in(inner, std::ios::binary);
    const std::string resources((std::istreambuf_iterator<char>(in)), {});
    const fs::path zip_path = root_.path() / "archive-0.zip";
    // The annotation matches although its case differs and the dictionary ends in .dsl.dz, so the
    // names are compared without case and without the extensions. The last member has the right
    // name but lies in another folder, so its text must not become the description.
    write_test_zip(zip_path,
                   {{"dict/En-Ru.dsl.dz", testing::gzip("w\n\t[s]a.png[/s] [s]b.png[/s]\n")},
                    {"dict/en-ru.ANN", "About the words"},
                    {"dict/En-Ru.dsl.files.zip", resources},
                    {"other/En-Ru.ann", "Not this one"}});
    fs::create_directories(outbox().parent_path() / "scratch");
    FakeHost host(WORDMERE_DSL_WORKER, root_.module());
    Collected got;
    const auto last = host.run(import_start_body(zip_path, {}, outbox()), outbox(), got);
    ASSERT_EQ(last.type, "complete") << last.body.dump();
    ASSERT_EQ(got.metadata_records.size(), 1u);
    EXPECT_EQ(got.metadata_records[0].title, "En-Ru");
    EXPECT_EQ(got.metadata_records[0].description, "About the words");
    ASSERT_EQ(got.resources.size(), 1u);
    EXPECT_EQ(got.resources[0], (std::pair<std::string, std::string>{"a.png", "PNGDATA"}));
    ASSERT_EQ(got.diagnostics.size(), 1u);
    // The card refers to a.png and b.png. The inner archive supplies the first, so one reference
    // is left without a file.
    EXPECT_EQ(got.diagnostics[0].message, "Ссылок на ресурсы, которых нет в словаре: 1");
}

// What is no DSL dictionary is refused before anything of it is kept: a picture renamed, bytes
// that are no text after a header, a file with neither header nor card, an archive without one
// dictionary to read.
TEST_F(DslWorker, WhatIsNoDictionaryIsRefused) {
    // Both arrays hold zero bytes, so the strings are built from a pointer and a length; from the
    // pointer alone they would end at the first zero. Taking one from sizeof leaves out the
    // terminator the compiler adds.
    static constexpr char kPng[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06";
    static constexpr char kBinary[] = "#NAME \"x\"\n\x01\x02\0\x03\n\tbody\n";
    const std::string png(kPng, sizeof kPng - 1);
    struct Case {
        const char* name;
        std::string main_bytes;                                    // a file named foto.dsl
        std::vector<std::pair<std::string, std::string>> archive;  // else: an archive of these
        std::string_view code;
    };
    // Two refusals are told apart. Content that does not read as a dictionary gives
    // invalid_source, also when it is the one .dsl member of an archive. An archive with no
    // dictionary, or with two and no member named, gives importer_selection_required, because the
    // worker does not choose between them.
    const Case cases[] = {
        {"a picture named .dsl", png, {}, model::code::invalid_source},
        {"binary bytes after a header",
         std::string(kBinary, sizeof kBinary - 1),
         {},
         model::code::invalid_source},
        {"neither header nor card", "{{only a comment}}\n\n", {}, model::code::invalid_source},
        {"an empty file", "", {}, model::code::invalid_source},
        {"an archive without a dictionary",
         "",
         {{"readme.txt", "x"}},
         model::code::importer_selection_required},
        {"an archive with two",
         "",
         {{"a.dsl", "a\n\tx\n"}, {"b.dsl", "b\n\ty\n"}},
         model::code::importer_selection_required},
        {"a picture in an archive", "", {{"foto.dsl", png}}, model::code::invalid_source},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path main = root_.path() / "archive-0.zip";
        fs::remove(main);
        // An empty archive list selects the plain file, so "an empty file" really writes a
        // foto.dsl of zero bytes, while the archive cases ignore main_bytes.
        if (c.archive.empty())
            main = write("foto.dsl", c.main_bytes);
        else
            write_test_zip(main, c.archive);
        FakeHost host(WORDMERE_DSL_WORKER, root_.module());
        Collected got;
        const auto last = host.run(import_start_body(main, {}, outbox()), outbox(), got);
        ASSERT_EQ(last.type, "error") << last.body.dump();
        EXPECT_EQ(last.body["code"], c.code);
        // An error alone would not be enough: the refusal has to come before the first entry is
        // delivered.
        EXPECT_TRUE(got.entries.empty());
        EXPECT_EQ(host.wait_exit(), 1);
    }
}

TEST_F(DslWorker, FailuresAreReportedAsErrors) {
    struct Case {
        const char* name;
        std::string main_bytes;
        std::optional<std::string> encoding;
        std::optional<std::string> member;
        std::string_view code;
    };
    // The last case passes the limit only once unpacked: a tab and kMaxLineBytes + 1 letters
    // shrink to a small gzip file, so the limit has to be applied to the inflated line and not to
    // the file's size.
    const Case cases[] = {
        {"missing source", "", {}, {}, model::code::importer_source_unreadable},
        {"unknown encoding",
         "w\n\tx\n",
         "klingon-8",
         {},
         model::code::importer_encoding_unsupported},
        {"member of a plain file",
         "w\n\tx\n",
         {},
         "x.dsl",
         model::code::importer_source_unreadable},
        {"a line past its limit in gzip",
         testing::gzip("w\n\t" + std::string(kMaxLineBytes + 1, 'a')),
         {},
         {},
         model::code::importer_source_limit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path main = root_.path() / "absent.dsl";
        // Empty main_bytes means that no file is written, so the "missing source" case hands over
        // the path of a file that does not exist.
        if (!c.main_bytes.empty()) main = write("present.dsl", c.main_bytes);
        FakeHost host(WORDMERE_DSL_WORKER, root_.module());
        Collected got;
        const auto last =
            host.run(import_start_body(main, {}, outbox(), c.encoding, c.member), outbox(), got);
        ASSERT_EQ(last.type, "error");
        EXPECT_EQ(last.body["code"], c.code);
        // The error has to carry the id of the job it ends, so that the host can match it to the
        // start it sent.
        EXPECT_EQ(last.body["job_id"], host.job_id());
        EXPECT_EQ(host.wait_exit(), 1);
    }
}

// An archive whose entries share stored bytes would give the same data once per entry, and a
// file of two archives would be checked in one and expanded from the other: each is refused
// whether it holds the resources or the dictionary. An archive the ZIP library cannot
// open at all (a local header past the end of the file among them) only loses the resources,
// with a warning.
TEST_F(DslWorker, RefusesArchivesWhoseEntriesOverlap) {
    namespace mt = modules::testing;
    const fs::path main = write("main.dsl", "w\n\tx\n");
    const std::string kernel(1u << 20, '\0');
    struct Case {
        const char* name;
        std::string archive;
        bool holds_dictionary;                 // else the resources
        std::optional<std::string_view> code;  // none: imported, with a warning
    };
    // In the 65,558 case the distance is chosen to the byte. A ZIP end record takes 22 bytes and
    // its comment at most 65,535, so a valid one starts no more than 65,557 bytes from the end;
    // this one lies a byte further out and must still lead to a refusal.
    const Case cases[] = {
        {"resources: each of eight entries quotes the next",
         mt::build_zip(mt::quoted_overlap(8, kernel)), false, model::code::invalid_archive},
        {"resources: two central records at one local header",
         mt::build_zip(mt::shared_local_header("a.png", "PNG")), false,
         model::code::invalid_archive},
        // The ZIP library refuses these two itself.
        {"resources: ZIP64 offset 2^63", mt::build_zip(mt::zip64_offset(1ull << 63)), false,
         std::nullopt},
        {"resources: not a ZIP", "not a zip", false, std::nullopt},
        {"dictionary: an entry quotes the next, stored",
         mt::build_zip(mt::quoted_overlap(2, "w\n\tx\n", 0)), true, model::code::invalid_archive},
        // Two end records: the library would expand the first archive, our checks read the other.
        {"resources: overlapping entries, then honest ones of the same names",
         mt::two_directories(mt::quoted_overlap(8, kernel)), false, model::code::invalid_archive},
        {"resources: the first end record 65,558 bytes from the end",
         mt::two_directories(mt::quoted_overlap(8, kernel), 65558), false,
         model::code::invalid_archive},
        {"dictionary: an entry quotes the next, then an honest archive",
         mt::two_directories(mt::quoted_overlap(2, "w\n\tx\n", 0)), true,
         model::code::invalid_archive},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path zip_path = write("hostile.zip", c.archive);
        // An archive holding the dictionary is the main source, with the member f0.bin named;
        // otherwise it is attached to main.dsl, which is a good dictionary by itself. A failure in
        // the second form therefore comes from the resources.
        const auto start = c.holds_dictionary
                               ? import_start_body(zip_path, {}, outbox(), {}, "f0.bin")
                               : import_start_body(main, {zip_path}, outbox());
        FakeHost host(WORDMERE_DSL_WORKER, root_.module());
        Collected got;
        const auto last = host.run(start, outbox(), got);
        // Checked before the outcomes part, because no resource may be delivered either way,
        // whether the job is refused or ends with a warning.
        EXPECT_TRUE(got.resources.empty());
        if (c.code) {
            ASSERT_EQ(last.type, "error") << last.body.dump();
            EXPECT_EQ(last.body["code"], *c.code);
            EXPECT_EQ(host.wait_exit(), 1);
        } else {
            // Unreadable resources do not fail the job: the dictionary is still imported and the
            // exit code is 0, with one diagnostic to tell of the loss.
            ASSERT_EQ(last.type, "complete") << last.body.dump();
            ASSERT_EQ(got.diagnostics.size(), 1u);
            EXPECT_EQ(got.diagnostics[0].code, "dsl_resources_unreadable");
            EXPECT_EQ(host.wait_exit(), 0);
        }
    }
}

// A headword and its shorter form, of combining marks out of canonical order, at n and at 2n:
// each search form the worker delivers went through the bounded normalisation (a joiner after
// each thirty marks, so it stays as it is when made stream-safe).
TEST_F(DslWorker, MarksOutOfOrderAreNormalisedThirtyAtATime) {
    for (const std::size_t pairs : {20000u, 40000u}) {
        SCOPED_TRACE(pairs);
        // The pair is U+0301, of combining class 230, and then U+0316, of class 220. Canonical
        // order puts the lower class first, so the marks need reordering along the whole run. With
        // 20,000 pairs the headword is 80,001 bytes long.
        std::string marks = "a";
        for (std::size_t i = 0; i < pairs; ++i)
            marks += "\xCC\x81\xCC\x96";
        // The part in brackets is optional, so one line gives two headwords: the marks with "b"
        // and the marks without it, in that order.
        const fs::path main = write("marks.dsl", marks + "(b)\n\tx\n");
        FakeHost host(WORDMERE_DSL_WORKER, root_.module());
        Collected got;
        const auto last = host.run(import_start_body(main, {}, outbox()), outbox(), got);
        ASSERT_EQ(last.type, "complete") << last.body.dump();
        EXPECT_EQ(host.wait_exit(), 0);
        ASSERT_EQ(got.entries.size(), 1u);
        const auto& entry = got.entries[0];
        ASSERT_EQ(entry.headwords.size(), 2u);
        EXPECT_EQ(entry.headwords[0].text, marks + "b");
        EXPECT_EQ(entry.headwords[1].text, marks);
        for (const auto& h : entry.headwords) {
            // The form is copied because make_stream_safe works on a string it may change; a false
            // result means that it had nothing to change.
            std::string form = h.search_form;
            EXPECT_EQ(form, model::normalize_search_form(h.text));
            EXPECT_FALSE(base::make_stream_safe(form));
            // Thirty of these marks take 60 bytes and a joiner takes two, so the form may grow by
            // a thirtieth at most. For 20,000 pairs, 40,000 marks need 1,333 joiners, or 2,666
            // bytes, which is just what 80,001 / 30 allows in whole numbers.
            EXPECT_LE(form.size(), h.text.size() + h.text.size() / 30);
        }
    }
}

TEST_F(DslWorker, ResourceNamesFoldAsThePackageFoldsThem) {
    // Full lower-case mappings: U+0130 is "i" and a combining dot, not "i".
    struct Case {
        const char* name;
        std::vector<std::string> members;
        std::vector<std::string> sent;
    };
    // Two names clash when their lower-case forms are equal. U+0130 becomes "i" with U+0307, which
    // is the second name of the first case but not plain "i". The Kelvin sign and "K" both become
    // "k". In a clash the member listed first is sent, under its own spelling.
    const Case cases[] = {
        {"dotted capital I beside i and a combining dot",
         {"\xc4\xb0.png", "i\xcc\x87.png"},
         {"\xc4\xb0.png"}},
        {"dotted capital I beside i", {"\xc4\xb0.png", "i.png"}, {"\xc4\xb0.png", "i.png"}},
        {"Kelvin sign beside k", {"\xe2\x84\xaa.png", "K.png"}, {"\xe2\x84\xaa.png"}},
    };
    // The card refers to no media, so the images are delivered without being asked for, and no
    // diagnostic about missing references can disturb the count below.
    const fs::path main = write("fold.dsl", "w\n\tx\n");
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path zip_path = root_.path() / ("fold" + std::to_string(++n) + ".dsl.files.zip");
        std::vector<std::pair<std::string, std::string>> members;
        for (const std::string& member : c.members)
            members.emplace_back(member, "PNG");
        // The flag tells libzip that the names are UTF-8, so it does not have to guess their
        // encoding from the bytes.
        write_test_zip(zip_path, members, ZIP_FL_ENC_UTF_8);
        FakeHost host(WORDMERE_DSL_WORKER, root_.module());
        Collected got;
        ASSERT_EQ(host.run(import_start_body(main, {zip_path}, outbox()), outbox(), got).type,
                  "complete");
        EXPECT_EQ(got.resource_keys(), c.sent);
        // Each member not sent must have its own diagnostic: 2 - 1 gives one for a clash, and 2 -
        // 2 gives none when the names differ.
        EXPECT_EQ(got.diagnostics.size(), c.members.size() - c.sent.size());
        for (const auto& d : got.diagnostics)
            EXPECT_EQ(d.code, "dsl_resource_duplicate");
    }
}

TEST_F(DslWorker, ResourcesAreSentAsStored) {
    // A compressed resource (an SVGZ image) is a file of its own, not text to inflate.
    const std::string svgz = testing::gzip("<svg/>");
    const fs::path main = write("stored.dsl", "w\n\t[s]a.svgz[/s]\n");
    const fs::path zip_path = root_.path() / "stored.dsl.files.zip";
    write_test_zip(zip_path, {{"a.svgz", svgz}});
    FakeHost host(WORDMERE_DSL_WORKER, root_.module());
    Collected got;
    ASSERT_EQ(host.run(import_start_body(main, {zip_path}, outbox()), outbox(), got).type,
              "complete");
    ASSERT_EQ(got.resources.size(), 1u);
    EXPECT_EQ(got.resources[0].first, "a.svgz");
    // Compared byte for byte with the gzip data. A dictionary packed the same way is inflated, as
    // the .dsl.dz cases above show, so the two paths must stay apart.
    EXPECT_EQ(got.resources[0].second, svgz);
}

TEST_F(DslWorker, StopsWhenCancelled) {
    std::string dsl;
    // The source is made long so that the import still has cards to deliver when the cancellation
    // arrives.
    for (int i = 0; i < 5000; ++i)
        dsl += "w" + std::to_string(i) + "\n\tbody\n";
    const fs::path main = write("big.dsl", dsl);
    FakeHost host(WORDMERE_DSL_WORKER, root_.module());
    ASSERT_EQ(host.next().type, "hello");
    host.send("start", import_start_body(main, {}, outbox()));
    Collected got;
    const auto last = host.serve(outbox(), got, 2);
    ASSERT_EQ(last.type, "error");
    // The confirmation the host ends the job as cancelled on, not a failure of the import.
    EXPECT_EQ(last.body["code"], model::code::cancelled);
    // Only an upper bound is checked, since how many entries get through before the worker stops
    // depends on timing.
    EXPECT_LT(got.entries.size(), 5000u);
}

TEST_F(DslWorker, RefusesAStartBodyOfTheWrongShape) {
    FakeHost host(WORDMERE_DSL_WORKER, root_.module());
    ASSERT_EQ(host.next().type, "hello");
    // The body is written by hand because import_start_body builds a proper one. Here "main" is a
    // number and nothing else is given. The very next message has to be the error, so the body is
    // judged before anything is delivered.
    host.send("start", nlohmann::json::object({{"main", 1}}));
    const auto last = host.next();
    ASSERT_EQ(last.type, "error");
    EXPECT_EQ(last.body["code"], model::code::importer_start_invalid);
}

}  // namespace
}  // namespace wordmere::import_dsl
