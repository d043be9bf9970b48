/*
 * Runs picked paths through classify_import_source and checks what reaches the host. The fixture
 * writes real files and builds a working selection. The outcome is an error, a question to the
 * user that leaves the selection pending (a password, or a choice among an archive's
 * dictionaries), or a registration recorded by the fake host. Two tests without the fixture cover
 * name matching and the list of active importers. Staging folders are counted in the host's
 * profile, since a refused or dropped selection must not leave one behind.
 */
#include "wordmere/sources/importer_choice.hpp"

#include <gtest/gtest.h>

#include "fake_import_host.hpp"
#include "wordmere/model/error_codes.hpp"
#include "zip_maker.hpp"

namespace wordmere::sources {
namespace {

namespace fs = std::filesystem;
namespace code = model::code;
using storage::testing::TempFolder;
using storage::testing::write_file;
using testing::FakeImportHost;
using testing::make_zip;

class ImporterChoice : public ::testing::Test {
  protected:
    fs::path put(const std::string& name) {
        write_file(user_ / name, "content of " + name);
        return user_ / name;
    }
    model::Result<nlohmann::json> classify(std::vector<fs::path> paths,
                                           std::optional<std::string> filter = std::nullopt,
                                           bool with_encoding = false) {
        auto selection = new_working_selection(std::move(paths), std::move(filter));
        if (with_encoding)
            selection.archive_encoding = contracts::wire::EncodingChoice::automatic();
        return classify_import_source(host_, std::move(selection));
    }

    TempFolder user_;
    FakeImportHost host_;
};

TEST(ImporterMatch, PrimaryExtensionsInAnyCase) {
    // The filter's own extension is in upper case, so both sides of the comparison have to ignore
    // case. The dot is needed as well: "dsl" and "wordsdsl" do not match.
    const SessionImporter upper{
        "m", {{"DSL", {"DSL"}, true}, {"Notes", {"ann"}, false}}, true, false};
    EXPECT_TRUE(matches_importer("Words.DSL", upper));
    EXPECT_TRUE(matches_importer("words.dsl", upper));
    EXPECT_FALSE(matches_importer("words.ann", upper));  // not primary
    EXPECT_FALSE(matches_importer("dsl", upper));
    EXPECT_FALSE(matches_importer("wordsdsl", upper));
}

TEST(ImporterList, TheActiveImportersInModuleIdOrder) {
    auto entry = [](const std::string& id, std::vector<std::string> provides, char hash) {
        contracts::CatalogEntry e;
        e.module_ref.id = id;
        e.module_ref.archive_sha256 = std::string(64, hash);
        e.manifest.module_id = id;
        e.manifest.provides = std::move(provides);
        // The last three letters of the id serve as the extension, so "xq.fenowl.import.dsl" gets
        // "dsl".
        e.manifest.source_filters = {{"Files", {id.substr(id.size() - 3)}, true}};
        return e;
    };
    modules::ActiveSetSnapshot snapshot;
    snapshot.versions = {entry("xq.fenowl.import.mdx", {"import.mdx"}, 'a'),
                         entry("xq.fenowl.import.dsl", {"import.dsl"}, 'b'),
                         entry("xq.fenowl.import.dsl", {"import.dsl"}, 'c'),  // not active
                         entry("xq.fenowl.reader", {"panel.reader"}, 'd')};
    // Index 2 is left out. It has the same id as index 1 but another hash, so a version has to be
    // matched by its whole reference and not by id alone. The reader is active but provides no
    // import, which leaves two importers.
    for (const auto i : {0, 1, 3})
        snapshot.active[snapshot.versions[i].module_ref.id] = snapshot.versions[i].module_ref;
    const auto importers = active_set_importers(snapshot);
    ASSERT_EQ(importers.size(), 2u);
    // The versions name the mdx importer first; ordering by id puts dsl ahead of it.
    EXPECT_EQ(importers[0],
              (SessionImporter{"xq.fenowl.import.dsl", {{"Files", {"dsl"}, true}}, true, false}));
    EXPECT_EQ(importers[1].module_id, "xq.fenowl.import.mdx");
    EXPECT_TRUE(importers[1].provides_mdx);
}

TEST_F(ImporterChoice, OneDictionaryIsRegisteredWithItsCompanions) {
    auto answer = classify({put("Words.DSL"), put("words.ann")});
    ASSERT_TRUE(answer) << answer.error().to_text();
    EXPECT_EQ((*answer)["format"], "dsl");
    EXPECT_EQ((*answer)["module_id"], kDslImporterId);
    EXPECT_EQ((*answer)["file_names"], nlohmann::json({"Words.DSL", "words.ann"}));
    ASSERT_EQ(host_.registered.size(), 1u);
    const auto& prepared = host_.registered[0].prepared;
    EXPECT_EQ(prepared.source.main, user_ / "Words.DSL");
    // With no archive, folder or MDX file among them, the picked files are read where they lie and
    // nothing is staged.
    EXPECT_FALSE(prepared.staging_folder);
    EXPECT_EQ(host_.registered[0].display_path, (user_ / "Words.DSL").string());
}

TEST_F(ImporterChoice, RefusesSelectionsWithoutExactlyOneCandidate) {
    const auto dsl = put("words.dsl");
    const auto abrv = put("words_abrv.dsl");
    const auto ann = put("words.ann");
    // One valid path repeated: the number of paths is itself refused, with invalid_source and not
    // as a choice between candidates.
    std::vector<fs::path> many(257, dsl);
    struct Case {
        const char* name;
        std::vector<fs::path> paths;
        std::optional<std::string> filter;
        std::string_view code;
    };
    // A filter that fits no importer is told apart from an unclear choice: the same three paths
    // give capability_unavailable with it and importer_selection_required without it.
    const Case cases[] = {
        {"two dictionaries", {dsl, abrv, ann}, std::nullopt, code::importer_selection_required},
        {"a filter without importers", {dsl, abrv, ann}, "xq.other", code::capability_unavailable},
        {"no primary match", {ann}, std::nullopt, code::importer_selection_required},
        {"257 paths", many, std::nullopt, code::invalid_source},
        {"a relative path", {"words.dsl"}, std::nullopt, code::invalid_source},
        {"no path", {}, std::nullopt, code::invalid_source},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = classify(c.paths, c.filter);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().code, c.code);
    }
    EXPECT_TRUE(host_.registered.empty());
    EXPECT_EQ(host_.staging_folders(), 0u);
}

TEST_F(ImporterChoice, AnArchiveWithOneDictionaryIsNamedInTheDisplayPath) {
    make_zip(user_ / "pack.zip", {{"dict.dsl", "#NAME \"d\""}, {"readme.txt", "x"}});
    auto answer = classify({user_ / "pack.zip"}, std::nullopt, true);
    ASSERT_TRUE(answer) << answer.error().to_text();
    EXPECT_TRUE(host_.inspected.empty());  // one member: the importer is not asked
    // The text file is no candidate, so a single member remains and its name is joined to the
    // archive's path.
    EXPECT_EQ((*answer)["display_path"], (user_ / "pack.zip").string() + " \u203a dict.dsl");
    const auto& prepared = host_.registered.at(0).prepared;
    ASSERT_TRUE(prepared.staging_folder);
    // The staged name comes from the archive's place in the selection, 0 here. The name the user
    // knows survives in the display path.
    EXPECT_EQ(prepared.source.main, prepared.staging_folder->path() / "archive-0.zip");
    EXPECT_FALSE(prepared.source.archive_member);
}

TEST_F(ImporterChoice, AnArchiveOfSeveralDictionariesIsListedWhenTheImporterNamesThem) {
    make_zip(user_ / "two.zip", {{"a.dsl", "a"}, {"b.dsl", "b"}});
    // The importer's order is kept, and a name the archive does not hold is dropped before the
    // numbering, so b.dsl gets id 0 and a.dsl id 1.
    host_.listing = nlohmann::json{"b.dsl", "not-a-member.dsl", "a.dsl"};
    auto answer = classify({user_ / "two.zip"}, std::nullopt, true);
    ASSERT_TRUE(answer) << answer.error().to_text();
    EXPECT_EQ(*answer, nlohmann::json::parse(R"({"status":"archive_dictionaries","items":[
        {"id":0,"name":"b.dsl"},{"id":1,"name":"a.dsl"}]})"));
    EXPECT_EQ(host_.checked, std::vector<std::string>{std::string(kDslImporterId)});
    {
        // Taking the selection out of the state ties it to this block, so it is gone before the
        // rounds below begin.
        auto pending = host_.state.take_pending_selection();
        ASSERT_TRUE(pending);
        EXPECT_EQ(pending->candidates.size(), 2u);
    }

    // The importer names nothing, or is not asked without an encoding: two member candidates.
    for (const bool with_encoding : {true, false}) {
        // The listing and the record of inspected archives start empty in each round, so the count
        // below belongs to this call alone.
        host_.listing.reset();
        host_.inspected.clear();
        auto refused = classify({user_ / "two.zip"}, std::nullopt, with_encoding);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code, code::importer_selection_required);
        EXPECT_EQ(host_.inspected.size(), with_encoding ? 1u : 0u);
    }
    EXPECT_EQ(host_.staging_folders(), 0u);
}

TEST_F(ImporterChoice, AnEncryptedArchiveAsksForItsPassword) {
    make_zip(user_ / "locked.zip", {{"a.dsl", "secret", false, ZIP_EM_AES_256, "pw"}});
    auto answer = classify({user_ / "locked.zip"});
    ASSERT_TRUE(answer) << answer.error().to_text();
    EXPECT_EQ(*answer, nlohmann::json::parse(
                           R"({"status":"password","file_name":"locked.zip","attempts_left":3})"));
    // The selection stays in the session state while the password is awaited, so that the import
    // can go on from there.
    EXPECT_TRUE(host_.state.take_pending_selection());
}

TEST_F(ImporterChoice, AnMdxSetIsStagedForTheMdxImporter) {
    auto answer = classify({put("words.mdx"), put("words.mdd")});
    ASSERT_TRUE(answer) << answer.error().to_text();
    EXPECT_EQ((*answer)["format"], "mdx");
    const auto& prepared = host_.registered.at(0).prepared;
    ASSERT_TRUE(prepared.staging_folder);
    // The set goes into a subfolder of the staging folder, where the main file keeps its name, and
    // each of the two files has a fingerprint.
    EXPECT_EQ(prepared.source.main, prepared.staging_folder->path() / "mdx-input" / "words.mdx");
    EXPECT_EQ(prepared.fingerprints.size(), 2u);
}

TEST_F(ImporterChoice, ADslDictionaryAloneBringsTheResourcesKeptBesideIt) {
    make_zip(user_ / "en-ru.dsl.files.zip", {{"cat.png", "png bytes"}});
    const auto dsl = put("en-ru.dsl");
    put("en-ru.ann");
    // Only the dictionary is picked. What is found beside it is placed after it, which is why the
    // archive carries the number 1 in its staged name.
    auto answer = classify({dsl});
    ASSERT_TRUE(answer) << answer.error().to_text();
    EXPECT_EQ((*answer)["file_names"].size(), 3u);
    const auto& prepared = host_.registered.at(0).prepared;
    ASSERT_TRUE(prepared.staging_folder);
    EXPECT_EQ(prepared.source.main, dsl);
    // The found archive is staged as a picked one is; the annotation is read where it lies.
    EXPECT_EQ(prepared.source.attachments,
              (std::vector<fs::path>{prepared.staging_folder->path() / "archive-1.zip",
                                     user_ / "en-ru.ann"}));
    // The user knows the staged archive by its own name.
    EXPECT_EQ(prepared.file_names,
              (std::vector<std::string>{"en-ru.dsl", "en-ru.dsl.files.zip", "en-ru.ann"}));

    // The archive alone is still no dictionary.
    auto alone = classify({user_ / "en-ru.dsl.files.zip"});
    ASSERT_FALSE(alone);
    EXPECT_EQ(alone.error().code, code::importer_selection_required);
}

TEST_F(ImporterChoice, AResourceFolderIsStagedAsAnArchiveForTheDslImporter) {
    fs::create_directories(user_ / "words.dsl.files");
    write_file(user_ / "words.dsl.files" / "cat.png", "png bytes");
    fs::create_directories(user_ / "picked");
    write_file(user_ / "picked" / "dog.png", "png bytes");
    struct Case {
        const char* name;
        std::vector<fs::path> paths;
        std::string staged;
    };
    // Staged folders are numbered from 0 on their own, although the dictionary comes first in the
    // selection. With "picked" chosen, the folder beside the dictionary is not added, so each case
    // ends with one attachment.
    const Case cases[] = {
        {"found beside the dictionary", {user_ / "words.dsl"}, "folder-0.zip"},
        {"picked in the folder dialog", {user_ / "words.dsl", user_ / "picked"}, "folder-0.zip"},
    };
    // The cases above hold only paths; the dictionary has to exist before classify() runs.
    put("words.dsl");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied so that at(0) below is this round's registration.
        host_.registered.clear();
        auto answer = classify(c.paths);
        ASSERT_TRUE(answer) << answer.error().to_text();
        const auto& prepared = host_.registered.at(0).prepared;
        ASSERT_TRUE(prepared.staging_folder);
        EXPECT_EQ(prepared.source.attachments,
                  std::vector<fs::path>{prepared.staging_folder->path() / c.staged});
    }
}

TEST_F(ImporterChoice, ThePendingSelectionIsDroppedFirst) {
    make_zip(user_ / "locked.zip", {{"a.dsl", "secret", false, ZIP_EM_AES_256, "pw"}});
    ASSERT_TRUE(classify({user_ / "locked.zip"}));
    // The open password question keeps one staging folder alive. The next classify() has to
    // release it, and words.dsl on its own needs none, so the count returns to 0.
    EXPECT_EQ(host_.staging_folders(), 1u);
    ASSERT_TRUE(classify({put("words.dsl")}));
    EXPECT_FALSE(host_.state.take_pending_selection());
    EXPECT_EQ(host_.staging_folders(), 0u);
}

}  // namespace
}  // namespace wordmere::sources
