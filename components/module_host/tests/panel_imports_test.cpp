/*
 * Drives the import side of a panel: which importers a session sees, what the clipboard offers,
 * how a selection is prepared, how an archive is inspected and where exports go. Most tests
 * install packages, activate them as one set and open a session, and the panel behind that session
 * then shapes the answers. The fake clipboard is shared with the tests, which change its fields
 * between calls to change the next candidate. Files live under the fixture's folder, and what the
 * fake library records shows the side effects, such as discarded selections and scratch folders.
 */
#include "wordmere/module_host/panel_imports.hpp"

#include <cstdlib>
#include <optional>
#include <string>

#include "panel_fixture.hpp"
#include "wordmere/contracts/wire/native_path.hpp"
#include "wordmere/json/codec.hpp"
#include "wordmere/storage/atomic_file.hpp"

namespace wordmere::module_host::testing {
namespace {

using storage::testing::write_file;

// A clipboard holding a file list or a text, counting its reads.
class FakeClipboard final : public sources::ClipboardReader {
  public:
    // An empty optional stands for a clipboard without a file list. The clipboard test resets it
    // before setting a link, so that the text is what gets offered.
    std::optional<std::vector<fs::path>> files;
    std::optional<std::string> link;
    // Both getters raise it even when they return nothing, so zero proves that neither was called.
    int reads = 0;
    std::optional<std::vector<fs::path>> file_list() override {
        ++reads;
        return files;
    }
    std::optional<std::string> text() override {
        ++reads;
        return link;
    }
};

// The extension serves as both the filter's name and its single extension. The final true marks
// the filter as primary, which name matching requires.
PackageBuilder importer(const modules::testing::TrustFixture& trust, const std::string& id,
                        const std::string& capability, const std::string& extension) {
    PackageBuilder b(trust, id);
    b.manifest.provides = {capability};
    b.manifest.source_filters = {contracts::SourceFilter{extension, {extension}, true}};
    return b;
}

class PanelImports : public PanelFixture {
  protected:
    void SetUp() override {
        // The base set-up leaves the service ready for use, so the fake goes in first. Assigned
        // afterwards, it could come too late for a service that had already taken its clipboard.
        clipboard = board;
        PanelFixture::SetUp();
    }
    // The panels and importers of the active set: a converter and a reader, importers of DSL,
    // MDX and a third format.
    void activate_all() {
        // The converter is recognised by its fixed module id, so the package must be built under
        // that id for a session on it to get the narrowed importer list.
        auto converter_panel = panel_package(trust, std::string(kConverterModuleId), "1.0.0");
        converter_panel.manifest.provides = {"panel.converter"};
        converter_panel.manifest.permissions = {"source.select"};
        converter = install(std::move(converter_panel)).module_ref;
        reader_ref = install(panel_package(trust)).module_ref;
        contracts::ModuleSet set{{converter.id, converter}, {reader_ref.id, reader_ref}};
        // Elements of an initializer list are const, so the loop copies each builder and the copy
        // is what install may consume.
        for (auto b : {importer(trust, "xq.fenowl.import.dsl", "import.dsl", "dsl"),
                       importer(trust, "xq.fenowl.import.mdx", "import.mdx", "mdx"),
                       importer(trust, "xq.fenowl.import.xdxf", "import.xdxf", "xdxf")}) {
            const auto ref = install(std::move(b)).module_ref;
            set[ref.id] = ref;
        }
        // Two panels and three importers become active together, after each ref has been entered
        // under its own id.
        activate(set);
    }
    // Opens a new session on each call. If the service does not know the session it has just
    // opened, value() throws and the test fails here.
    std::shared_ptr<UiSession> session_of(const contracts::ModuleRef& ref) {
        return service->find_open_session(open(ref).session).value();
    }
    // Keeps the order of the list, so comparing the result checks the sorting as well as the
    // content.
    static std::vector<std::string> ids(const std::vector<ImportCapability>& list) {
        std::vector<std::string> out;
        for (const auto& c : list)
            out.push_back(c.module_id);
        return out;
    }

    std::shared_ptr<FakeClipboard> board = std::make_shared<FakeClipboard>();
    contracts::ModuleRef converter, reader_ref;
};

TEST_F(PanelImports, TheConverterSeesOnlyItsDslAndMdxImporters) {
    activate_all();
    auto all = list_import_capabilities(*manager);
    ASSERT_TRUE(all) << all.error().to_text();
    // The listing comes in id order, whatever panel may be asking. The indexes used below rely on
    // it.
    EXPECT_EQ(ids(*all), (std::vector<std::string>{"xq.fenowl.import.dsl", "xq.fenowl.import.mdx",
                                                   "xq.fenowl.import.xdxf"}));
    EXPECT_TRUE((*all)[0].dsl);
    EXPECT_TRUE((*all)[1].mdx);
    EXPECT_EQ((*all)[2].source_filters,
              (std::vector<contracts::SourceFilter>{{"xdxf", {"xdxf"}, true}}));

    auto converter_view = list_session_import_capabilities(*manager, open(converter));
    ASSERT_TRUE(converter_view);
    // The xdxf importer is active but missing here, while the reader's session below still gets
    // three. The narrowing therefore comes from the panel that asks, not from the active set.
    EXPECT_EQ(ids(*converter_view),
              (std::vector<std::string>{"xq.fenowl.import.dsl", "xq.fenowl.import.mdx"}));
    auto reader_view = list_session_import_capabilities(*manager, open(reader_ref));
    ASSERT_TRUE(reader_view);
    EXPECT_EQ(reader_view->size(), 3u);
}

TEST_F(PanelImports, ACapabilityResolvesToTheActiveBuildWithBothNumbers) {
    activate_all();
    auto bound = check_import_capability(*manager, "xq.fenowl.import.dsl", "import.dsl");
    ASSERT_TRUE(bound) << bound.error().to_text();
    EXPECT_EQ(bound->module_ref.id, "xq.fenowl.import.dsl");
    EXPECT_EQ(bound->worker_protocol, 1u);
    EXPECT_EQ(bound->import_contract, 1u);
    // Without a capability the check asks just that the module be an active importer; the reader
    // panel in the cases below fails even this looser form.
    EXPECT_TRUE(check_import_capability(*manager, "xq.fenowl.import.xdxf", std::nullopt));

    struct Case {
        const char* name;
        std::string module_id;
        std::optional<std::string_view> capability;
        std::string_view code;
    };
    // A wrong capability, a module of another kind and an unknown id share one code, so a caller
    // cannot tell them apart by it. Capability names compare exactly: "import.DSL" is not
    // "import.dsl".
    const Case cases[] = {
        {"another capability", "xq.fenowl.import.dsl", "import.mdx", code::capability_unavailable},
        {"capability in another case", "xq.fenowl.import.dsl", "import.DSL",
         code::capability_unavailable},
        {"not an importer", reader_ref.id, std::nullopt, code::capability_unavailable},
        {"no such module", "xq.fenowl.none", std::nullopt, code::capability_unavailable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = check_import_capability(*manager, c.module_id, c.capability);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, c.code);
    }
    // The text tells the user to install a compatible import module.
    EXPECT_EQ(check_import_capability(*manager, "xq.fenowl.none", std::nullopt).error().message,
              "Установите совместимый модуль импорта");

    auto snapshot = manager->read_active_set();
    ASSERT_TRUE(snapshot);
    // The lookup works on a snapshot taken earlier and yields the provider's id, or nothing when
    // no active module offers the capability.
    EXPECT_EQ(find_capability_provider(*snapshot, "import.mdx"), "xq.fenowl.import.mdx");
    EXPECT_FALSE(find_capability_provider(*snapshot, "export.mdict"));
}

// The file name is folded to lower case but the filter's extension is not. "WORDS.DSL" becomes
// "words.dsl" and ends in ".dsl", while a filter stored as "MDX" cannot match "words.mdx", because
// the folded name holds no capitals.
TEST(ImportFilters, NamesMatchPrimaryExtensionsAsWritten) {
    const std::vector<ImportCapability> caps{
        {"a", "1.0.0", {{"DSL", {"dsl", "dsl.dz"}, true}, {"Other", {"txt"}, false}}},
        {"b", "1.0.0", {{"Upper", {"MDX"}, true}}}};
    struct Case {
        const char* name;
        std::string file;
        bool matches;
    };
    // The dot belongs to the match, so "dsl" and "wordsdsl" fail. ZIP names pass although no
    // filter here lists them, since an archive may carry a dictionary, and ".zip" passes with
    // nothing before the dot.
    const Case cases[] = {
        {"lower extension", "words.dsl", true},
        {"name folded to lower case", "WORDS.DSL", true},
        {"two-part extension", "words.dsl.dz", true},
        {"only the extension", "dsl", false},
        {"no dot before it", "wordsdsl", false},
        {"filter not primary", "notes.txt", false},
        {"upper-case extension never matches", "words.mdx", false},
        {"zip always", "archive.ZIP", true},
        {"just .zip", ".zip", true},
        {"zip without a dot", "zip", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(name_matches_import_filters(caps, c.file), c.matches);
    }
    EXPECT_FALSE(name_matches_import_filters({}, "words.dsl"));
}

TEST_F(PanelImports, TheClipboardOffersWhatTheImportersTake) {
    activate_all();
    auto session = session_of(converter);
    write_file(dir / "words.dsl", "words");
    write_file(dir / "notes.bin", "notes");
    // Starts as a ZIP archive does but has an extension that no importer lists, so it can be
    // accepted by content alone.
    write_file(dir / "packed.bin", std::string("PK\x03\x04", 4) + "rest");
    fs::create_directories(dir / "folder.dsl");
    fs::create_symlink(dir / "words.dsl", dir / "link.dsl");
    // Of the six entries, four drop out: unknown content, a relative path, a folder and a symbolic
    // link, the last two despite their .dsl names. The refused notes.bin stands first, so
    // file_name must come from the first accepted entry.
    board->files = {dir / "notes.bin",  dir / "words.dsl", fs::path("relative.dsl"),
                    dir / "folder.dsl", dir / "link.dsl",  dir / "packed.bin"};

    auto first = panel_clipboard_candidate(*service, *session);
    ASSERT_TRUE(first) << first.error().to_text();
    EXPECT_EQ(first->at("file_name"), "words.dsl");
    EXPECT_EQ(first->at("count"), 2);  // the DSL file and the archive by its first bytes
    EXPECT_EQ(first->at("id").get<std::string>().size(), 64u);
    auto again = panel_clipboard_candidate(*service, *session);
    ASSERT_TRUE(again);
    // An unchanged clipboard gives the same id, which lets a panel recognise a candidate it has
    // already been offered.
    EXPECT_EQ(again->at("id"), first->at("id"));

    // A list of 256 paths is the longest accepted. One more gives a null candidate rather than an
    // error or a shortened list. Repeated paths are counted separately, hence 256 for one file.
    board->files = std::vector<fs::path>(257, dir / "words.dsl");
    EXPECT_TRUE(panel_clipboard_candidate(*service, *session)->is_null());
    board->files = std::vector<fs::path>(256, dir / "words.dsl");
    EXPECT_EQ(panel_clipboard_candidate(*service, *session)->at("count"), 256);

    board->files.reset();
    board->link = "https://example.org/files/%D1%81%D0%BB%D0%BE%D0%B2%D0%B0%D1%80%D1%8C.dsl";
    auto link = panel_clipboard_candidate(*service, *session);
    ASSERT_TRUE(link) << link.error().to_text();
    // The name is the last segment of the link with its percent escapes decoded as UTF-8: %D1%81
    // becomes "с", and so on.
    EXPECT_EQ(link->at("file_name"), "словарь.dsl");
    EXPECT_EQ(link->at("count"), 1);
    board->link = "https://example.org/files/page.html";
    // Text whose file name no importer takes is a normal, empty answer, not an error.
    EXPECT_TRUE(panel_clipboard_candidate(*service, *session)->is_null());
}

TEST_F(PanelImports, NoImporterMeansTheClipboardIsNotRead) {
    activate({});
    auto ref = reader();
    auto session = session_of(ref);
    board->files = {dir / "words.dsl"};
    auto r = panel_clipboard_candidate(*service, *session);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->is_null());
    // Importers are looked up before the clipboard is touched, so a panel that could import
    // nothing does not cause a read of the user's data.
    EXPECT_EQ(board->reads, 0);
}

TEST_F(PanelImports, ASessionKeepsEightPreparedSelections) {
    activate_all();
    auto session = session_of(converter);
    // Each call builds a fresh source, because preparation takes it over by move. The test does
    // not create the two files.
    const auto prepare = [&](const std::string& module_id) {
        sources::PreparedSource source;
        source.source.main = dir / "words.mdx";
        source.source.attachments = {dir / "words.mdd"};
        return prepare_converter_selection(*service, *session, module_id, std::move(source),
                                           "/shown/words.mdx");
    };
    auto first = prepare("xq.fenowl.import.mdx");
    ASSERT_TRUE(first) << first.error().to_text();
    // The main file comes first, then the attachments, each reduced to its file name.
    EXPECT_EQ(first->at("file_names"), (nlohmann::json{"words.mdx", "words.mdd"}));
    EXPECT_EQ(first->at("format"), "mdx");
    EXPECT_EQ(first->at("module_id"), "xq.fenowl.import.mdx");
    EXPECT_EQ(first->at("display_path"), "/shown/words.mdx");
    // The source is still words.mdx, so the format follows the chosen importer and not the file's
    // extension.
    EXPECT_EQ(prepare("xq.fenowl.import.dsl")->at("format"), "dsl");
    // Staged copies are named as the user named the files.
    sources::PreparedSource staged;
    staged.source.main = dir / "garden.dsl";
    staged.source.attachments = {dir / "staging" / "archive-1.zip"};
    // Explicit names replace those taken from the paths; otherwise the panel would show
    // "archive-1.zip", a name the user never chose.
    staged.file_names = {"garden.dsl", "garden.dsl.files.zip"};
    auto named = prepare_converter_selection(*service, *session, "xq.fenowl.import.dsl",
                                             std::move(staged), "/shown/garden.dsl");
    ASSERT_TRUE(named) << named.error().to_text();
    EXPECT_EQ(named->at("file_names"), (nlohmann::json{"garden.dsl", "garden.dsl.files.zip"}));
    EXPECT_TRUE(prepare("xq.fenowl.import.xdxf")->at("format").is_null());  // not the converter's
    // Four selections exist by now, the one with a null format included. Four more, for i from 4
    // to 7, fill the session's eight places.
    for (int i = 4; i < 8; ++i)
        ASSERT_TRUE(prepare("xq.fenowl.import.dsl"));

    auto ninth = prepare("xq.fenowl.import.dsl");
    ASSERT_FALSE(ninth);
    EXPECT_EQ(ninth.error().code, code::source_selection_expired);
    // The ninth selection had already received its id from the library when the session refused
    // it, so it has to be handed back or it would stay there without an owner.
    EXPECT_EQ(library->discarded, std::vector<std::string>{"selection-9"});
    // The prepared map is guarded by this lock. It is held to the end of the test, so a service
    // call that needs it must not be added below.
    std::lock_guard g(session->state_lock);
    EXPECT_EQ(session->prepared.size(), 8u);
}

// The importer's worker starts in its scratch folder: an inspection gets a fresh one, which goes
// with the inspection.
TEST_F(PanelImports, AnArchiveIsInspectedInAScratchFolderOfItsOwn) {
    activate_all();
    auto binding = check_import_capability(*manager, "xq.fenowl.import.dsl", "import.dsl");
    ASSERT_TRUE(binding) << binding.error().to_text();
    auto host = make_session_import_host(*service, session_of(reader_ref));
    auto listing =
        host->inspect_archive(dir / "pack.zip", library::ImportBinding(*binding), std::nullopt);
    ASSERT_TRUE(listing) << listing.error().to_text();
    // The fake library notes the folder it was given and whether it existed during the call;
    // afterwards that can no longer be seen on disk.
    ASSERT_TRUE(library->inspected_in);
    EXPECT_EQ(library->inspected_in->filename(), "inspect");
    EXPECT_TRUE(library->inspected_folder_existed);
    // The layout is profile, then a folder for this inspection, then "inspect". Cleaning up has to
    // remove the middle folder, not just the innermost one.
    EXPECT_EQ(library->inspected_in->parent_path().parent_path(), library->profile);
    EXPECT_FALSE(fs::exists(library->inspected_in->parent_path()));
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        // The old value is copied at once, because the pointer from getenv may become invalid when
        // the variable is changed.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        // A variable that was set but empty is put back as empty; one that was not set is removed
        // again.
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    // A copy would restore the variable a second time, possibly undoing a later change.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    // Kept as a bare pointer, so the name must outlive the object. The literals used here do.
    const char* name_;
    std::optional<std::string> old_;
};

TEST_F(PanelImports, TheExportFolderFallsBackToTheRememberedOneThenHomeThenTheProfile) {
    const fs::path home = dir / "home";
    fs::create_directories(home / "Documents");
    fs::create_directories(home / ".config");
    write_file(home / ".config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");
    ScopedEnv home_env("HOME", home.string());
    // With this variable unset, the user-dirs file is looked up under the .config folder of the
    // test's HOME. A value from the machine running the tests would lead elsewhere.
    ScopedEnv config_env("XDG_CONFIG_HOME", std::nullopt);
    activate({});
    auto session = session_of(reader());
    const fs::path chosen = dir / "chosen";
    const fs::path remembered = dir / "remembered";
    fs::create_directories(chosen);
    fs::create_directories(remembered);
    fs::create_directories(service->config().export_folder_file->parent_path());
    // Writes the record in the wire form of a native path, the form in which the remembered folder
    // is read back.
    const auto remember = [&](const fs::path& folder) {
        write_file(*service->config().export_folder_file,
                   json::to_text(contracts::wire::NativePathV1::from_path(folder)) + "\n");
    };
    {
        // The session's folder is guarded by this lock, and the block ends before the first
        // resolve call, which may need the lock itself.
        std::lock_guard g(session->folder_lock);
        session->export_folder = chosen;
    }
    remember(remembered);
    EXPECT_EQ(resolve_panel_export_folder(*service, *session), chosen);
    // The session still names this folder, but a choice counts just as long as the folder exists.
    // Each removal below takes away the best remaining candidate in the same way.
    fs::remove(chosen);
    EXPECT_EQ(resolve_panel_export_folder(*service, *session), remembered);
    remember(dir / "gone");
    EXPECT_EQ(resolve_panel_export_folder(*service, *session), home / "Documents");
    // A path recorded in the Windows form is of no use on this platform; the search moves on to
    // the documents folder instead of failing.
    write_file(*service->config().export_folder_file, "{\"windows_utf16\":\"QwA6AA==\"}");
    EXPECT_EQ(resolve_panel_export_folder(*service, *session), home / "Documents");
    // Never the application's own folder while the user has a home.
    fs::remove_all(home / "Documents");
    EXPECT_EQ(resolve_panel_export_folder(*service, *session), home);
    fs::remove_all(home);
    EXPECT_EQ(resolve_panel_export_folder(*service, *session), library->profile);
}

}  // namespace
}  // namespace wordmere::module_host::testing
