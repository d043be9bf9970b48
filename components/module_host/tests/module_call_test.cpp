#include "wordmere/module_host/module_call.hpp"

#include <deque>
#include <future>

#include "panel_fixture.hpp"
#include "wordmere/contracts/wire/native_path.hpp"
#include "wordmere/json/codec.hpp"
#include "wordmere/model/codes/sources.hpp"

namespace wordmere::module_host::testing {
namespace {

// Shows nothing: records each dialog and answers from the script, or holds the answer until
// the test releases it.
class ScriptedDialogs final : public sources::DialogHost {
  public:
    struct Shown {
        std::string title;
        std::vector<sources::DialogFilter> filters;
        std::optional<fs::path> start;
        sources::DialogKind kind;
    };
    void show(const sources::NativeDialog& dialog, sources::DialogKind kind,
              sources::DialogCallback done) override {
        std::unique_lock lock(m);
        shown.push_back({dialog.title_text(), dialog.filters(), dialog.starting_folder(), kind});
        if (hold) {
            held.push_back(std::move(done));
            cv.notify_all();
            return;
        }
        auto answer = answers.empty() ? sources::DialogAnswer{} : std::move(answers.front());
        if (!answers.empty()) answers.pop_front();
        lock.unlock();
        done(std::move(answer));
    }
    void wait_held() {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return !held.empty(); });
    }
    std::mutex m;
    std::condition_variable cv;
    std::deque<sources::DialogAnswer> answers;
    std::vector<Shown> shown;
    bool hold = false;
    std::vector<sources::DialogCallback> held;
};

class ModuleCall : public PanelFixture {
  protected:
    void SetUp() override {
        PanelFixture::SetUp();
        auto b = panel_package(trust);
        b.manifest.permissions = {"library.read", "jobs.import", "export.run"};
        auto panel = install(std::move(b));
        active[panel.module_ref.id] = panel.module_ref;
        activate(active);
        info = open(panel.module_ref);
        ready(info);
    }
    void add_importer(const std::string& id, std::vector<contracts::SourceFilter> filters) {
        PackageBuilder b(trust, id);
        b.manifest.source_filters = std::move(filters);
        auto e = install(std::move(b));
        active[e.module_ref.id] = e.module_ref;
        activate(active);
    }
    Result<records::Json> call(std::string method, records::Json args = nullptr,
                               std::string call_id = "1", std::string session = "") {
        return run_module_call(service,
                               {session.empty() ? info.session : session, std::move(call_id),
                                std::move(method), std::move(args)},
                               dialogs);
    }

    contracts::ModuleSet active;
    records::UiSessionInfo info;
    ScriptedDialogs dialogs;
};

records::Json options(bool resources = false) {
    return {{"request",
             {{"api_version", 1},
              {"data",
               {{"include_resource_folder", resources},
                {"module_id", nullptr},
                {"archive_encoding", nullptr}}}}}};
}

TEST_F(ModuleCall, EachRouteHasItsFrameRule) {
    struct Case {
        const char* name;
        std::string method;
        std::string call_id;
        std::string_view code;
    };
    // An unknown session: passing the frame shows as "module_session_closed".
    const Case cases[] = {
        {"dispatch zero", "host_info", "0", code::module_frame_invalid},
        {"dispatch 007", "host_info", "007", code::module_frame_invalid},
        {"dispatch one", "host_info", "1", code::module_session_closed},
        {"selection zero", "select_import_sources", "0", code::module_session_closed},
        {"selection 007", "select_import_sources", "007", code::module_session_closed},
        {"selection empty", "select_import_sources", "", code::module_frame_too_large},
        {"selection letter", "select_import_sources", "1a", code::module_frame_too_large},
        {"selection 129 digits", "select_import_sources", std::string(129, '1'),
         code::module_frame_too_large},
        {"folder zero", "choose_export_folder", "0", code::module_frame_invalid},
        {"folder 128 digits", "choose_export_folder", std::string(128, '1'),
         code::module_session_closed},
        {"preparation 007", "prepare_import_source", "007", code::module_frame_invalid},
        {"preparation one", "prepare_import_source", "1", code::module_session_closed},
        {"another case", "Select_import_sources", "0", code::module_frame_invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = call(c.method, nullptr, c.call_id, "00000000-0000-4000-8000-000000000000");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, c.code);
    }
    // Oversized arguments: by route; the folder route never reads them.
    const records::Json big{{"x", std::string(1'048'577, 'a')}};
    EXPECT_EQ(call("host_info", big).error().code, code::module_frame_invalid);
    EXPECT_EQ(call("select_import_sources", big).error().code, code::module_frame_too_large);
    EXPECT_EQ(call("prepare_import_source", big).error().code, code::module_frame_invalid);
    auto folder = call("choose_export_folder", big);  // cancelled by the script
    ASSERT_TRUE(folder) << folder.error().to_text();
    EXPECT_TRUE((*folder)["data"].is_null());
}

TEST_F(ModuleCall, TheSourceDialogOffersTheSessionsImporters) {
    auto none = call("select_import_sources", options());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().code, code::capability_unavailable);
    EXPECT_TRUE(dialogs.shown.empty());

    add_importer("xq.fenowl.import.dsl", {{"DSL", {"dsl"}, true}, {"Аннотации", {"ann"}, false}});
    auto cancelled = call("select_import_sources", options(true));
    ASSERT_TRUE(cancelled) << cancelled.error().to_text();
    EXPECT_TRUE((*cancelled)["data"].is_null());
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "Выберите словарь и связанные файлы");
    EXPECT_EQ(dialogs.shown[0].filters, (std::vector<sources::DialogFilter>{
                                            {"Словари и связанные файлы", {"dsl", "ann", "zip"}},
                                            {"DSL", {"dsl"}},
                                            {"Аннотации", {"ann"}},
                                            {"Архив ZIP", {"zip"}}}));

    // A DSL file asks for the resource folder; the cancelled folder still classifies.
    std::ofstream(dir / "words.dsl") << "#NAME \"x\"\n";
    dialogs.answers.push_back(std::vector<fs::path>{dir / "words.dsl"});
    dialogs.answers.push_back(std::nullopt);
    auto chosen = call("select_import_sources", options(true));
    ASSERT_EQ(dialogs.shown.size(), 3u);
    EXPECT_EQ(dialogs.shown[2].title, "Выберите папку ресурсов");
    // The classification ran (its outcome is the pipeline's).
    EXPECT_TRUE(chosen || chosen.error().code != code::module_frame_invalid);

    // An MDX file in any case asks for no folder.
    dialogs.answers.push_back(std::vector<fs::path>{dir / "Words.MDX"});
    (void)call("select_import_sources", options(true));
    EXPECT_EQ(dialogs.shown.size(), 4u);
}

TEST_F(ModuleCall, TheSourceDialogOpensInTheFolderOfTheLastImport) {
    fs::create_directories(service->config().export_folder_file->parent_path());
    add_importer("xq.fenowl.import.dsl", {{"DSL", {"dsl"}, true}});
    (void)call("select_import_sources", options());
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_FALSE(dialogs.shown[0].start);  // nothing remembered yet: the toolkit's default

    const fs::path words = dir / "words";
    fs::create_directories(words);
    std::ofstream(words / "en-ru.dsl") << "#NAME \"x\"\n";
    dialogs.answers.push_back(std::vector<fs::path>{words / "en-ru.dsl"});
    (void)call("select_import_sources", options());
    (void)call("select_import_sources", options());
    ASSERT_EQ(dialogs.shown.size(), 3u);
    EXPECT_EQ(dialogs.shown[2].start, words);

    // A remembered folder that is gone opens the default again.
    fs::remove_all(words);
    (void)call("select_import_sources", options());
    EXPECT_FALSE(dialogs.shown.back().start);
}

TEST_F(ModuleCall, ThirtyThreeImportersAreTooManyForOneDialog) {
    for (int i = 0; i < 33; ++i)
        add_importer("xq.fenowl.import.f" + std::to_string(10 + i), {{"F", {"f"}, true}});
    auto r = call("select_import_sources", options());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, code::importer_selection_required);
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(ModuleCall, TheExportFolderIsChosenAndRemembered) {
    const fs::path file = *service->config().export_folder_file;
    fs::create_directories(file.parent_path());
    // Broken records fall through to the profile folder.
    for (const std::string& text :
         {std::string("{"), std::string(R"({"encoding":"unix_bytes","value":"cmVs"})")}) {
        std::ofstream(file) << text;
        (void)call("choose_export_folder");
        EXPECT_EQ(dialogs.shown.back().start, library->profile);
        EXPECT_EQ(dialogs.shown.back().title, "Выберите папку результата");
    }
    const fs::path out = dir / "out";
    fs::create_directories(out);
    dialogs.answers.push_back(std::vector<fs::path>{out});
    auto r = call("choose_export_folder");
    ASSERT_TRUE(r) << r.error().to_text();
    EXPECT_EQ((*r)["data"], fs::canonical(out).string());
    std::ifstream in(file);
    const std::string saved((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(saved, json::to_text(contracts::wire::NativePathV1::from_path(fs::canonical(out))));
    // Next time the session's folder comes first.
    (void)call("choose_export_folder");
    EXPECT_EQ(dialogs.shown.back().start, fs::canonical(out));
    // Another session starts in the remembered one.
    const auto other = open(info.module_ref);
    ready(other);
    (void)call("choose_export_folder", nullptr, "1", other.session);
    EXPECT_EQ(dialogs.shown.back().start, fs::canonical(out));

    // A file that is no folder.
    std::ofstream(dir / "plain") << "x";
    dialogs.answers.push_back(std::vector<fs::path>{dir / "plain"});
    EXPECT_EQ(call("choose_export_folder").error().code, code::export_folder_required);
}

TEST_F(ModuleCall, OnePreparationOfASessionAtATime) {
    dialogs.hold = true;
    auto first = std::async(std::launch::async, [&] { return call("choose_export_folder"); });
    dialogs.wait_held();
    auto second = call("choose_export_folder");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code, code::source_preparation_busy);
    // Another session is not affected.
    const auto other = open(info.module_ref);
    ready(other);
    auto third = std::async(std::launch::async, [&] {
        return call("choose_export_folder", nullptr, "1", other.session);
    });
    {
        std::unique_lock lock(dialogs.m);
        dialogs.cv.wait(lock, [&] { return dialogs.held.size() == 2; });
    }
    for (auto& done : dialogs.held)
        done(std::nullopt);
    dialogs.held.clear();
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(third.get());
    dialogs.hold = false;
    // The permit came back.
    EXPECT_TRUE(call("choose_export_folder"));
}

}  // namespace
}  // namespace wordmere::module_host::testing
