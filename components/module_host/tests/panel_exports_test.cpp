/*
 * Checks how a converter panel turns source selections and installed dictionaries into exported
 * folders. Requests go through module_api_dispatch into a real library and real export jobs, while
 * the import back-end and the exporter run are scripted. A test activates a module set with
 * start(), puts a selection or an installed dictionary in place, sends start_export and polls the
 * latest job with wait_done(). Fixture and service share the library and the exports object, so a
 * test can look behind the API for claimed selections and counted core jobs.
 */
#include "wordmere/module_host/panel_exports.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include "export_fixture.hpp"
#include "panel_fixture.hpp"
#include "wordmere/contracts/wire/native_path.hpp"
#include "wordmere/json/codec.hpp"
#include "wordmere/model/codes/exporter.hpp"
#include "wordmere/model/codes/worker.hpp"
#include "wordmere/module_host/module_api.hpp"

namespace wordmere::module_host::testing {
namespace {

using exporter::testing::eventually;
using exporter::testing::ScriptedBackend;
using records::ExportPhase;
using storage::testing::write_file;

// The lock lasts as long as the returned descriptor, because flock ties it to the open file.
// LOCK_NB makes a lock held elsewhere fail the expectation at once instead of hanging the test.
base::UniqueFd lock_file(const fs::path& path) {
    base::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    EXPECT_EQ(::flock(fd.get(), LOCK_EX | LOCK_NB), 0) << path;
    return fd;
}

records::Json request(const records::ExportRequest& r) {
    return {{"request", {{"api_version", 1}, {"data", json::to_value(r)}}}};
}

records::ExportRequest dsl_sources(std::string selection) {
    return records::DslExport{{std::move(selection), std::nullopt, {}}};
}
records::ExportRequest mdx_sources(std::string selection) {
    return records::MdxExport{{std::move(selection), std::nullopt, {}}};
}

// Worker modules of the active set: two importers and the MDX/MDD exporter.
PackageBuilder importer(const modules::testing::TrustFixture& trust, const std::string& format) {
    PackageBuilder b(trust, "xq.fenowl.import." + format);
    b.manifest.provides = {"import." + format};
    b.manifest.source_filters = {contracts::SourceFilter{format, {format}, true}};
    return b;
}
// Clears the import contract, requires export contract 1 in its place and empties the source
// filters.
PackageBuilder exporter_module(const modules::testing::TrustFixture& trust) {
    PackageBuilder b(trust, "xq.fenowl.export.mdict");
    b.manifest.provides = {"export.mdict"};
    b.manifest.requires_.import_contract.reset();
    b.manifest.requires_.export_contract = 1;
    b.manifest.source_filters.clear();
    return b;
}

// The converter panel over a real library (its conversions import through a scripted back-end)
// and the real export jobs, whose exporter module run is a fake that writes the pair.
class PanelExportsTest : public PanelFixture {
  protected:
    // The base SetUp leaves a service over FakeLibrary; this one keeps its module manager and puts
    // a service over the real library in its place. Order matters: the library needs its locks and
    // scripted content, the exports need the library, and the service needs the exports.
    void SetUp() override {
        PanelFixture::SetUp();
        const fs::path profile = dir / "real" / "profile";
        fs::create_directories(profile);
        library::OpenedProfile opened;
        opened.folder = profile;
        opened.profile_lock = lock_file(dir / "real" / "profile.lock");
        opened.host_lock = lock_file(profile / "host.lock");
        // Exports without a name of their own take this title, giving Словарь.dsl or Словарь.mdx.
        backend->content.metadata.title = "Словарь";
        backend->content.entries = exporter::testing::numbered_entries(3);
        auto opened_library = library::LibraryService::open(std::move(opened), true, backend);
        ASSERT_TRUE(opened_library) << opened_library.error().to_text();
        real = std::make_shared<library::LibraryService>(std::move(*opened_library));
        host = make_host_library(real, kResourceBase);
        // The exporter run is a callback that reaches back into the fixture through this, so the
        // jobs have to be closed while the fixture is alive; TearDown does that first.
        exports = make_panel_exports(
            manager, host,
            [this](const exporter::ExporterModule& m, const contracts::wire::ExportStartBody& body,
                   const model::CancelToken&, const exporter::ExportProgress& progress)
                -> Result<contracts::wire::ExportResultV1> {
                {
                    std::lock_guard g(lock);
                    // Recorded before the failure is decided, so a failed attempt counts as a run:
                    // one failure and one retry give two entries.
                    exporter_runs.push_back(m.module_ref.id);
                    if (fail_module_runs > 0) {
                        --fail_module_runs;
                        return model::fail(code::worker_exited, "нет");
                    }
                }
                const fs::path out = *contracts::wire::NativePathV1::to_path(body.output);
                write_file(out / "dictionary.mdx", "mdx");
                write_file(out / "dictionary.mdd", "mdd");
                progress(75);
                return contracts::wire::ExportResultV1{};
            });
        fs::create_directories(dir / "exports");

        auto assets = ModuleAssetServer::start();
        ASSERT_TRUE(assets);
        ModuleServiceConfig c;
        c.manager = manager;
        c.library = host;
        c.assets = std::move(*assets);
        c.resource_base = kResourceBase;
        c.exports = exports;
        service = std::make_shared<ModuleService>(std::move(c));

        // Installing does not activate. Each test names its workers in start(), so an importer or
        // exporter is missing simply by being left out.
        auto panel = panel_package(trust, "xq.fenowl.converter", "1.0.0");
        panel.manifest.provides = {"panel.converter"};
        panel.manifest.permissions = {"export.run", "source.select"};
        converter = install(std::move(panel)).module_ref;
        dsl = install(importer(trust, "dsl")).module_ref;
        mdx = install(importer(trust, "mdx")).module_ref;
        mdict = install(exporter_module(trust)).module_ref;
    }
    void TearDown() override {
        // TearDown also runs after SetUp stopped at a failed ASSERT, when exports may still be
        // null.
        if (exports) exports->close_export_jobs();
        service.reset();
    }

    // Activates the converter with the given worker modules and opens a ready session in it.
    void start(const std::vector<contracts::ModuleRef>& workers) {
        contracts::ModuleSet set{{converter.id, converter}};
        for (const auto& w : workers)
            set[w.id] = w;
        activate(set);
        info = open(converter);
        ready(info);
        auto s = session();
        std::lock_guard g(s->folder_lock);
        s->export_folder = dir / "exports";
    }
    // A dictionary of the library, imported through the scripted back-end.
    void install_dictionary() {
        write_file(dir / "dictionary.src", "source");
        library::StoredSource source;
        source.main = dir / "dictionary.src";
        auto selection = real->register_import_selection_default(source);
        ASSERT_TRUE(selection) << selection.error().to_text();
        auto job = real->start_import({1, *selection, std::nullopt, {}},
                                      library::ImportBinding{ScriptedBackend::module_binding()});
        ASSERT_TRUE(job) << job.error().to_text();
        ASSERT_TRUE(eventually([&] {
            auto stored = real->load_job(*job);
            // A job still under way keeps the poll going. One that ended in a final stage other
            // than ready also yields false below, so the wait runs out and the assertion fails.
            if (!stored || !records::is_final_stage(stored->snapshot.stage)) return false;
            dictionary_id = stored->snapshot.dictionary_id;
            version = stored->snapshot.dictionary_version;
            return stored->snapshot.stage == records::JobStage::ready;
        }));
    }
    std::vector<std::string> runs() {
        std::lock_guard g(lock);
        return exporter_runs;
    }
    // Needs start() first. A lookup without a result makes value() throw, so a test that closes
    // the session fetches the pointer beforehand.
    std::shared_ptr<UiSession> session() {
        return service->find_open_session(info.session).value();
    }
    // A selection registered in the library and held by the session for `module_id`.
    std::string held_selection(const std::string& module_id) {
        write_file(dir / "source.file", "source");
        library::StoredSource source;
        source.main = dir / "source.file";
        auto id = real->register_import_selection_default(source);
        EXPECT_TRUE(id) << id.error().to_text();
        auto s = session();
        std::lock_guard g(s->state_lock);
        s->prepared[*id] = module_id;
        return *id;
    }
    bool holds(const std::string& selection) {
        auto s = session();
        std::lock_guard g(s->state_lock);
        return s->prepared.contains(selection);
    }
    Result<records::Json> call(std::string_view method, const records::Json& args) {
        return module_api_dispatch(*service, info.session, std::to_string(++calls), method, args);
    }
    // Polls the latest job until it is neither preparing nor exporting, so a failed job ends the
    // wait too and the caller must check the phase. An error or an absent job counts as
    // unfinished. On timeout the expectation fails and the last snapshot, or a default one, is
    // returned.
    records::ExportSnapshot wait_done() {
        std::optional<records::ExportSnapshot> last;
        EXPECT_TRUE(eventually([&] {
            last = exports->get_export_job().value_or(std::nullopt);
            return last && last->phase != ExportPhase::preparing &&
                   last->phase != ExportPhase::exporting;
        }));
        return last.value_or(records::ExportSnapshot{});
    }

    std::shared_ptr<ScriptedBackend> backend = std::make_shared<ScriptedBackend>();
    std::shared_ptr<library::LibraryService> real;
    std::shared_ptr<HostLibrary> host;
    std::shared_ptr<PanelExports> exports;
    contracts::ModuleRef converter, dsl, mdx, mdict;
    std::string dictionary_id, version;
    records::UiSessionInfo info;
    // Held by the exporter callback while it updates exporter_runs and the failure countdown, and
    // by runs() while it copies the list.
    std::mutex lock;
    std::vector<std::string> exporter_runs;
    int fail_module_runs = 0;
    int calls = 0;
};

TEST_F(PanelExportsTest, AnMdxSelectionBecomesDslWithoutAnExporter) {
    start({mdx});
    const auto selection = held_selection(mdx.id);
    auto started = call("start_export", request(mdx_sources(selection)));
    ASSERT_TRUE(started) << started.error().to_text();
    // Named only once the conversion's package gives its title.
    EXPECT_EQ(started->at("data").at("file_name"), "");
    EXPECT_FALSE(holds(selection));  // claimed: the session no longer offers it

    const auto done = wait_done();
    ASSERT_EQ(done.phase, ExportPhase::ready) << (done.error ? done.error->to_text() : "");
    EXPECT_EQ(done.file_name, "Словарь.dsl");
    EXPECT_EQ(backend->import_count(), 1);
    EXPECT_TRUE(runs().empty());
    ASSERT_TRUE(done.result);
    // The file inside must carry its folder's name, whatever that is, so the expected path is
    // built from the reported one.
    const fs::path result(*done.result);
    EXPECT_TRUE(fs::exists(result / (result.filename().string() + ".dsl"))) << *done.result;
    EXPECT_EQ(fs::path(*done.result).parent_path(), fs::canonical(dir / "exports"));
    // Polled because the job count may drop a little after the phase turns ready.
    EXPECT_TRUE(eventually([&] { return real->core_job_count() == 0; }));

    auto status = call("export_status", nullptr);
    ASSERT_TRUE(status) << status.error().to_text();
    EXPECT_EQ(status->at("data").at("phase"), "ready");
    EXPECT_EQ(status->at("data").at("id"), started->at("data").at("id"));
}

// The refusal for a missing exporter must leave the selection unclaimed. The same selection then
// works in the same session once the exporter is active.
TEST_F(PanelExportsTest, ADslSelectionNeedsTheActiveExporter) {
    start({dsl});
    const auto selection = held_selection(dsl.id);
    auto refused = call("start_export", request(dsl_sources(selection)));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, code::capability_unavailable);
    EXPECT_EQ(refused.error().message, "Нужен совместимый модуль экспорта MDX/MDD");
    EXPECT_TRUE(holds(selection));
    EXPECT_FALSE(exports->get_export_job().value());

    activate({{converter.id, converter}, {dsl.id, dsl}, {mdict.id, mdict}});
    auto started = call("start_export", request(dsl_sources(selection)));
    ASSERT_TRUE(started) << started.error().to_text();
    EXPECT_EQ(started->at("data").at("file_name"), "");
    const auto done = wait_done();
    ASSERT_EQ(done.phase, ExportPhase::ready) << (done.error ? done.error->to_text() : "");
    EXPECT_EQ(done.file_name, "Словарь.mdx");
    EXPECT_EQ(runs(), std::vector<std::string>{mdict.id});
    const fs::path result(*done.result);
    EXPECT_TRUE(fs::exists(result / (result.filename().string() + ".mdx"))) << *done.result;
}

TEST_F(PanelExportsTest, TheSelectionMustBeTheSessionsWithItsImporterActive) {
    start({dsl, mdx});
    const auto for_dsl = held_selection(dsl.id);
    {
        auto s = session();
        std::lock_guard g(s->state_lock);
        // Planted under an id the library never issued, so the session's check passes and the
        // refusal has to come from the library.
        s->prepared["not-in-the-library"] = mdx.id;
    }
    struct Case {
        const char* name;
        records::ExportRequest request;
        std::string_view code;
        std::string_view message;
    };
    // The cases differ in what is missing: an id the session does not hold, one prepared by the
    // DSL importer while MDX is asked for, and one the library does not know.
    const Case cases[] = {
        {"not the session's", mdx_sources("other"), code::module_selection_invalid,
         "Выберите источники в этой панели"},
        {"prepared for another format", mdx_sources(for_dsl), code::capability_unavailable,
         "Установите совместимый модуль импорта"},
        {"gone from the library", mdx_sources("not-in-the-library"), code::source_selection_expired,
         "Выберите исходные файлы повторно"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = call("start_export", request(c.request));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, c.code);
        EXPECT_EQ(r.error().message, c.message);
        EXPECT_EQ(real->core_job_count(), 0u);
    }
    EXPECT_TRUE(holds(for_dsl));
    EXPECT_FALSE(exports->get_export_job().value());
}

TEST_F(PanelExportsTest, APreparedCoreUpdateKeepsTheSelection) {
    start({mdx});
    const auto selection = held_selection(mdx.id);
    {
        // The mark outlives the guard: this block ends before the request is sent, and writes stay
        // refused until resume_writes().
        auto guard = real->ensure_writable();
        ASSERT_TRUE(guard);
        guard->set_core_update_prepared();
    }
    auto refused = call("start_export", request(mdx_sources(selection)));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, code::core_update_prepared);
    EXPECT_TRUE(holds(selection));
    real->resume_writes();
    EXPECT_TRUE(call("start_export", request(mdx_sources(selection))));
    EXPECT_EQ(wait_done().phase, ExportPhase::ready);
}

TEST_F(PanelExportsTest, AClosedSessionIsRefusedBeforeTheClaim) {
    start({mdx});
    const auto selection = held_selection(mdx.id);
    // Fetched while the session is open and passed directly to prepare_panel_conversion. That
    // bypasses the dispatch, so the conversion itself has to notice the closed session.
    auto s = session();
    service->close_ui_session(info.session);
    auto r = prepare_panel_conversion(*service, *s, mdx_sources(selection), dir / "exports");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, code::module_session_closed);
    EXPECT_EQ(real->core_job_count(), 0u);
}

TEST_F(PanelExportsTest, AFailedConversionIsRetriedWithoutImportingAgain) {
    start({dsl, mdict});
    const auto selection = held_selection(dsl.id);
    // Run 1 fails and run 2 succeeds. Two exporter runs against a single import then show that the
    // retry reused the imported package.
    fail_module_runs = 1;
    ASSERT_TRUE(call("start_export", request(dsl_sources(selection))));
    const auto failed = wait_done();
    ASSERT_EQ(failed.phase, ExportPhase::failed);
    EXPECT_EQ(failed.error->code, code::worker_exited);
    EXPECT_TRUE(failed.can_retry);

    auto retried = call("retry_export", {{"request", {{"api_version", 1}, {"data", "Повтор"}}}});
    ASSERT_TRUE(retried) << retried.error().to_text();
    // The retry goes straight to exporting, because the import made while preparing is not
    // repeated.
    EXPECT_EQ(retried->at("data").at("phase"), "exporting");
    const auto done = wait_done();
    ASSERT_EQ(done.phase, ExportPhase::ready) << (done.error ? done.error->to_text() : "");
    EXPECT_EQ(fs::path(*done.result).filename(), "Повтор");
    EXPECT_EQ(backend->import_count(), 1);
    EXPECT_EQ(runs().size(), 2u);
}

TEST_F(PanelExportsTest, AnInstalledVersionIsExported) {
    start({mdict});
    install_dictionary();
    auto dsl_out =
        call("start_export", request(records::InstalledExport{dictionary_id, version, "Мой",
                                                              records::ExportFormat::dsl}));
    ASSERT_TRUE(dsl_out) << dsl_out.error().to_text();
    auto done = wait_done();
    ASSERT_EQ(done.phase, ExportPhase::ready) << (done.error ? done.error->to_text() : "");
    EXPECT_EQ(fs::path(*done.result).filename(), "Мой");
    EXPECT_TRUE(runs().empty());

    ASSERT_TRUE(
        call("start_export", request(records::InstalledExport{dictionary_id, version, std::nullopt,
                                                              records::ExportFormat::mdx})));
    // wait_done() reads the latest job, so this relies on the new job having replaced the finished
    // DSL one when start_export returns.
    done = wait_done();
    ASSERT_EQ(done.phase, ExportPhase::ready) << (done.error ? done.error->to_text() : "");
    EXPECT_EQ(runs(), std::vector<std::string>{mdict.id});

    // The library's refusal passes through; the latest export stays the one shown.
    auto unknown =
        call("start_export",
             request(records::InstalledExport{dictionary_id, "other-version", std::nullopt,
                                              records::ExportFormat::dsl}));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().code, code::version_unavailable);
    EXPECT_EQ(exports->get_export_job().value()->id, done.id);
    EXPECT_TRUE(eventually([&] { return real->core_job_count() == 0; }));
}

TEST_F(PanelExportsTest, AnMdxTargetWithoutAnExporterIsRefusedFirst) {
    // An empty list still activates the converter, so the session opens and what the MDX target
    // lacks is the exporter.
    start({});
    install_dictionary();
    auto r =
        call("start_export", request(records::InstalledExport{dictionary_id, version, std::nullopt,
                                                              records::ExportFormat::mdx}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, code::capability_unavailable);
    EXPECT_EQ(real->core_job_count(), 0u);
}

TEST_F(PanelExportsTest, ClosingRefusesLaterExports) {
    start({mdx});
    const auto selection = held_selection(mdx.id);
    // TearDown closes the jobs again, so close_export_jobs() has to accept a second call.
    exports->close_export_jobs();
    auto r = call("start_export", request(mdx_sources(selection)));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, code::export_closed);
    EXPECT_TRUE(holds(selection));
}

}  // namespace
}  // namespace wordmere::module_host::testing
