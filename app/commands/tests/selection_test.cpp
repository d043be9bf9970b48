// The page's import selection: the main source among the picked files, the dialogs, and the
// registration.

#include "wordmere/commands/selection.hpp"
#include "commands_fixture.hpp"

namespace wordmere::commands::testing {
namespace {

namespace code = model::code;

TEST(MainSource, TheFirstFileOfAPrimaryExtensionLeadsInEveryCase) {
    // The last field marks a primary filter, so an .ann file cannot lead by its extension. The
    // mixed case of "DSL" is deliberate.
    const std::vector<contracts::SourceFilter> filters = {
        {"Аннотация", {"ann"}, false},
        {"Словарь DSL", {"dz", "DSL"}, true},
    };
    struct Case {
        const char* name;
        std::vector<fs::path> picked;
        fs::path main;
        std::vector<fs::path> attachments;
    };
    // In the first case Words.ann is skipped as not primary, and Words.DSL wins over abbrev.dsl by
    // coming earlier. The attachments keep the order in which they were picked. In the last case
    // "wordsdsl" has no dot and therefore no extension.
    const Case cases[] = {
        {"names compared lower-cased",
         {"/s/Words.ann", "/s/Words.DSL", "/s/abbrev.dsl"},
         "/s/Words.DSL",
         {"/s/Words.ann", "/s/abbrev.dsl"}},
        {"first of two matches", {"/s/a.dz", "/s/b.dsl"}, "/s/a.dz", {"/s/b.dsl"}},
        {"no match: the first file", {"/s/x.ann", "/s/y.txt"}, "/s/x.ann", {"/s/y.txt"}},
        {"a suffix is no extension", {"/s/wordsdsl", "/s/w.dsl"}, "/s/w.dsl", {"/s/wordsdsl"}},
    };
    for (const auto& c : cases) {
        const auto source = choose_main_source(c.picked, filters);
        EXPECT_EQ(source.main, c.main) << c.name;
        EXPECT_EQ(source.attachments, c.attachments) << c.name;
    }
}

// Scripts the dialogs in advance: each queued answer serves one dialog, in the order in which they
// are shown.
class SelectionTest : public CommandsTest {
  protected:
    void answer(std::vector<fs::path> picked) {
        std::lock_guard guard(dialogs_->lock);
        dialogs_->answers.emplace_back(std::move(picked));
    }
    // An absent value means the dialog was cancelled, which is different from an empty list of
    // files.
    void cancel() {
        std::lock_guard guard(dialogs_->lock);
        dialogs_->answers.emplace_back(std::nullopt);
    }
    json select_sources(bool with_folder) {
        return data_of("select_import_sources",
                       envelope({{"include_resource_folder", with_folder}}));
    }
};

TEST_F(SelectionTest, CancellingTheFilesRegistersNothingAndAsksForNoFolder) {
    cancel();
    // The folder was asked for, yet one dialog is shown: cancelling the files ends the command
    // with null.
    EXPECT_EQ(select_sources(true), json());
    ASSERT_EQ(dialogs_->shown.size(), 1u);
    EXPECT_EQ(dialogs_->shown[0].title, "Выберите словарь и связанные файлы ресурсов");
    EXPECT_EQ(dialogs_->shown[0].kind, sources::DialogKind::files);
}

TEST_F(SelectionTest, PickedFilesAndAFolderAreRegisteredForOneImport) {
    const auto words = write_source("words.dsl");
    const auto notes = write_source("words.ann");
    fs::create_directories(dir_.path() / "res");
    // Files first, then the folder, matching the order of the dialogs.
    answer({words, notes});
    answer({dir_.path() / "res"});
    const auto picked = select_sources(true);
    EXPECT_EQ(picked.at("file_names"), json::array({"words.dsl", "words.ann", "res"}));
    ASSERT_EQ(dialogs_->shown.size(), 2u);
    EXPECT_EQ(dialogs_->shown[1].title, "Выберите папку ресурсов");
    EXPECT_EQ(dialogs_->shown[1].kind, sources::DialogKind::folder);

    // The script has to be in place before the import starts; the backend then records the sources
    // it was given.
    backend->set_scripts({entries_script(1)});
    const json request = {{"api_version", 1},
                          {"source_selection_id", picked.at("selection_id")},
                          {"encoding", "auto"}};
    const std::string job = data_of("start_import", request);
    wait_finished(job);
    // Follows the selection id to the backend: words.dsl leads, and the folder arrives as the last
    // attachment, after the notes.
    ASSERT_EQ(backend->sources_seen.size(), 1u);
    EXPECT_EQ(backend->sources_seen[0].main, words);
    EXPECT_EQ(backend->sources_seen[0].attachments,
              (std::vector<fs::path>{notes, dir_.path() / "res"}));
}

TEST_F(SelectionTest, ACancelledFolderStillRegistersTheFilesAndALinkIsRefused) {
    const auto words = write_source("words.dsl");
    answer({words});
    // Cancelling the second dialog just leaves the folder out, unlike cancelling the first.
    cancel();
    EXPECT_EQ(select_sources(true).at("file_names"), json::array({"words.dsl"}));

    // The link points to a file that was accepted a moment ago, so the refusal is about the link
    // itself.
    fs::create_symlink(words, dir_.path() / "link.dsl");
    answer({dir_.path() / "link.dsl"});
    const auto o = call("select_import_sources", envelope({{"include_resource_folder", false}}));
    EXPECT_EQ(code_of(o), code::unsafe_resource_path);
}

TEST_F(SelectionTest, WithoutADialogHostTheCommandFailsInsteadOfAnsweringNothing) {
    // A second dispatcher is set up with empty options, so the command has no dialog host. The
    // call is then built by hand because it must go to this dispatcher.
    shell::Dispatcher bare(runtime_);
    install_command_bodies(bare, {});
    auto sink = std::make_shared<RecordingSink>();
    shell::Call c;
    c.command = "select_import_sources";
    c.args = json{{"request", envelope({{"include_resource_folder", false}})}};
    c.app = &shell_;
    c.reply = shell::Reply(sink);
    // True here means the command was taken on; its outcome arrives through the sink.
    ASSERT_TRUE(bare.invoke_dispatch(std::move(c)));
    // The wait is bounded, so a command that never replies fails the test at the next line.
    const auto o = sink->wait(20000);
    ASSERT_TRUE(o);
    EXPECT_EQ(code_of(*o), code::internal_error);
}

}  // namespace
}  // namespace wordmere::commands::testing
