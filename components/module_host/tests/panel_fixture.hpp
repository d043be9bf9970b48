/*
 * Lets a test run the module service against real package installation while the library behind it
 * is scripted. A PackageBuilder goes through install(), which unpacks and records it, then
 * activate(), which commits it to the active set, then open() and ready(), which give a usable
 * session; each step needs the one before. On the other side, the service's library calls land in
 * FakeLibrary, which answers from fields the test filled in and logs many of the calls. The module
 * manager and the fake are shared pointers, so a test can change either while the service runs.
 */
#pragma once

// What the module host's tests share: a module root with signed panel packages installed and
// activated by the module store's own code, a library fake that records what the host asks of
// it, and a service opened over both with a real asset server.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "modules_test_support.hpp"
#include "signing.hpp"
#include "wmmod_builder.hpp"
#include "wordmere/model/codes/commands.hpp"
#include "wordmere/model/codes/module_host.hpp"
#include "wordmere/model/error_codes.hpp"
#include "wordmere/module_host/module_service.hpp"
#include "wordmere/modules/registry_inventory.hpp"
#include "wordmere/modules/registry_operations.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"

namespace wordmere::module_host::testing {

namespace fs = std::filesystem;
namespace code = model::code;
using modules::testing::PackageBuilder;
using modules::testing::PayloadFile;

inline const std::string kResourceBase = "http://127.0.0.1:4555/";

// Records what the host asks; answers with what the test put in.
class FakeLibrary : public HostLibrary {
  public:
    // Guards the records the fake writes, the articles and the id counters. The dictionaries,
    // jobs, snapshot, profile and on_search are read without it, so a test sets them before the
    // service can ask for them.
    std::mutex lock;
    std::vector<std::string> released;
    std::vector<std::string> discarded;
    std::vector<base::Sender<records::JobSnapshot>> subscribers;
    std::filesystem::path profile;
    std::map<std::string, records::ArticleView> articles;  // by entry id
    std::vector<records::SearchRequest> searches;
    // The scratch folder of the last archive inspection, and whether it was there to work in.
    std::optional<std::filesystem::path> inspected_in;
    bool inspected_folder_existed = false;
    std::function<Result<records::SearchPage>(const records::SearchRequest&,
                                              const model::CancelToken&)>
        on_search;
    // Keep in ascending dictionary_id order: paging skips every id up to the cursor, so a row out
    // of order could be lost or repeated.
    std::vector<storage::CatalogDictionaryRow> dictionaries;
    storage::CatalogSnapshot snapshot;
    std::vector<records::JobSnapshot> jobs;
    std::vector<std::string> calls;
    int next_lease = 1;
    int next_selection = 1;

    // The result of try_send is dropped, so a subscriber that cannot take the snapshot misses it
    // and the others still get theirs.
    void publish(const records::JobSnapshot& s) {
        std::lock_guard g(lock);
        for (auto& sub : subscribers)
            (void)sub.try_send(s);
    }
    // Takes the lock itself, and std::mutex is not recursive, so it must not be called with the
    // lock already held.
    void note(std::string what) {
        std::lock_guard g(lock);
        calls.push_back(std::move(what));
    }

    base::Receiver<records::JobSnapshot> subscribe_events() override {
        auto [tx, rx] = base::make_channel<records::JobSnapshot>(64);
        std::lock_guard g(lock);
        subscribers.push_back(std::move(tx));
        // The explicit move is needed: rx is a structured binding, which a return statement does
        // not move from by itself.
        return std::move(rx);
    }
    void release_article(std::string lease) override {
        std::lock_guard g(lock);
        released.push_back(std::move(lease));
    }
    void discard_source_selection(std::string_view id) override {
        std::lock_guard g(lock);
        discarded.emplace_back(id);
    }
    std::filesystem::path profile_dir() override { return profile; }

    Result<records::ArticleView> open_article(records::EntryRef entry) override {
        std::lock_guard g(lock);
        auto it = articles.find(entry.entry_id);
        if (it == articles.end()) return model::fail(code::entry_not_found, "нет");
        // The lease goes on a copy, so opening one article twice gives lease-1 and lease-2 while
        // the stored view stays as the test made it.
        auto view = it->second;
        view.lease_id = "lease-" + std::to_string(next_lease++);
        return view;
    }
    Result<records::LinkResolution> resolve_link(records::EntryRef, std::string link) override {
        note("resolve_link " + link);
        return model::fail(code::entry_not_found, "нет");
    }
    Result<records::SearchPage> search(records::SearchRequest request,
                                       const model::CancelToken& cancel) override {
        {
            std::lock_guard g(lock);
            searches.push_back(request);
        }
        // Runs after the lock is released, so a handler may block or use the fake's locked
        // members. Without a handler the answer is an empty page that echoes the request id.
        if (on_search) return on_search(request, cancel);
        records::SearchPage page;
        page.request_id = request.request_id;
        return page;
    }
    Result<std::vector<storage::CatalogDictionaryRow>> list_dictionaries_page(
        std::optional<std::string> after, std::uint32_t limit) override {
        std::vector<storage::CatalogDictionaryRow> out;
        for (const auto& d : dictionaries) {
            // The cursor is exclusive and the limit is checked before adding. With ids a, b, c, a
            // cursor of a and a limit of 1, a is skipped, b is added and c ends the loop, giving
            // just b.
            if (after && d.dictionary_id <= *after) continue;
            if (out.size() == limit) break;
            out.push_back(d);
        }
        return out;
    }
    storage::CatalogSnapshot index_state_snapshot() override { return snapshot; }
    Result<library::SegmentReadiness> segment_readiness(std::string_view,
                                                        std::string_view) override {
        return library::SegmentReadiness{true, false};
    }
    Result<std::optional<library::DictionaryDetailsText>> dictionary_details(
        std::string_view) override {
        return std::nullopt;
    }
    Result<PackageSummary> package_summary(std::string_view, std::string_view) override {
        return model::fail(code::entry_not_found, "нет");
    }
    Result<std::set<std::string>> favorite_dictionaries() override {
        return std::set<std::string>{};
    }
    Result<void> edit_dictionary_details(std::string_view id, std::string_view,
                                         std::string_view) override {
        note("edit_dictionary " + std::string(id));
        return {};
    }
    // The flag is not recorded, so setting and clearing a favorite leave the same entry in calls.
    Result<void> set_favorite_dictionary(std::string_view id, bool) override {
        note("favorite " + std::string(id));
        return {};
    }
    Result<void> save_group(std::string_view id, std::string_view title,
                            const std::vector<std::string>&) override {
        note("save_group " + std::string(id) + " " + std::string(title));
        return {};
    }
    Result<void> delete_group(std::string_view id) override {
        note("delete_group " + std::string(id));
        return {};
    }
    Result<void> remove_dictionary(std::string_view id) override {
        note("remove_dictionary " + std::string(id));
        return {};
    }
    Result<std::string> start_rebuild_search() override { return std::string("job-rebuild"); }
    Result<records::CleanupReport> cleanup() override { return records::CleanupReport{}; }
    // Pages like the dictionaries, by comparing ids as text: job-10 sorts before job-2, so after
    // job-2 it is skipped. The jobs must be stored in that order.
    Result<std::vector<records::JobSnapshot>> list_jobs_page(std::optional<std::string> after,
                                                             std::uint32_t limit) override {
        std::vector<records::JobSnapshot> out;
        for (const auto& j : jobs) {
            if (after && j.job_id <= *after) continue;
            if (out.size() == limit) break;
            out.push_back(j);
        }
        return out;
    }
    Result<records::JobSnapshot> get_job(std::string_view id) override {
        for (const auto& j : jobs)
            if (j.job_id == id) return j;
        return model::fail(code::entry_not_found, "нет");
    }
    Result<records::JobSnapshot> cancel_job(std::string_view id) override { return get_job(id); }
    Result<std::string> retry_job(std::string_view id) override { return std::string(id); }
    Result<records::JobSnapshot> clear_job_artifacts(std::string_view id) override {
        return get_job(id);
    }
    Result<records::JobDiagnosticPage> job_diagnostics_page(std::string_view, std::uint64_t,
                                                            std::uint32_t limit) override {
        note("diagnostics " + std::to_string(limit));
        return records::JobDiagnosticPage{};
    }
    Result<std::optional<records::JobDiagnosticSummary>> dictionary_import_report(
        std::string_view, std::string_view) override {
        return std::nullopt;
    }
    // Notes the selection but adds nothing to jobs, so get_job("job-1") fails unless the test has
    // put such a job in. Each import gets the same id.
    Result<std::string> start_import(const records::ImportRequest& request,
                                     const library::ImportBinding&) override {
        note("start_import " + request.source_selection_id);
        return std::string("job-1");
    }
    // Keeps neither the source nor its temporary folder and just numbers the selections:
    // selection-1, selection-2 and so on.
    Result<std::string> register_import_selection(
        library::StoredSource, std::optional<storage::TempDir>,
        std::vector<library::StoredFingerprint>) override {
        std::lock_guard g(lock);
        return "selection-" + std::to_string(next_selection++);
    }
    // Creates the folder inside profile, so that path must be set and exist; SetUp of the fixture
    // sees to both.
    Result<storage::TempDir> create_source_staging_dir() override {
        auto made = storage::create_temp_dir(".source-", "", 6, profile);
        if (!made) return std::unexpected(model::AppError::from_io_error(made.error()));
        return std::move(*made);
    }
    Result<std::optional<library::ArchiveListing>> call_capability_provider(
        const library::ImportBinding&, const library::StoredSource& source,
        const library::ImportOptions&, const model::CancelToken&) override {
        std::lock_guard g(lock);
        // The folder's existence is noted during the call, because it may be gone by the time the
        // test looks.
        inspected_in = source.scratch_dir;
        inspected_folder_existed = std::filesystem::is_directory(source.scratch_dir);
        return std::nullopt;
    }
    // A fake counts no core work: the exports' own tests run on a real library.
    Result<library::CoreJobGuard> begin_core_job() override {
        note("begin_core_job");
        return model::fail(code::core_update_prepared, "нет");
    }
    Result<library::ClaimedSourceSelection> claim_source_selection(
        std::string_view id, library::ImportBinding, library::ImportOptions) override {
        note("claim " + std::string(id));
        return model::fail(code::source_selection_expired, "нет");
    }
    Result<exporter::PreparedLibraryExport> prepare_installed_export(
        records::InstalledExport request, std::filesystem::path,
        std::optional<exporter::ExporterModule> exporter) override {
        // The suffix lets a test tell whether an exporter was passed. The call itself is refused
        // afterwards, so no export comes of it.
        note("prepare_installed_export " + request.dictionary_id +
             (exporter ? " with exporter" : ""));
        return model::fail(code::dictionary_version_changed, "нет");
    }
};

// A panel package: one script, a stylesheet and an icon.
inline PackageBuilder panel_package(const modules::testing::TrustFixture& trust,
                                    const std::string& id = "xq.fenowl.reader",
                                    const std::string& version = "1.2.0") {
    PackageBuilder b(trust, id, version);
    // The builder starts out describing an import worker, so the worker protocol, import contract
    // and source filters are cleared and a UI kit range is required instead.
    b.manifest.kind = contracts::ModuleKind::ui;
    b.manifest.target = "any";
    b.manifest.requires_.worker_protocol.reset();
    b.manifest.requires_.import_contract.reset();
    b.manifest.requires_.ui_sdk = "^1";
    b.manifest.provides = {"panel.reader"};
    b.manifest.permissions = {"library.read", "library.write", "article.read", "jobs.read"};
    b.manifest.source_filters.clear();
    b.manifest.entrypoint = "payload/panel.js";
    b.files = {{"payload/panel.js", "(function(){})();", false},
               {"payload/panel.css", "body{color:red}", false},
               {"payload/icon.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", false}};
    return b;
}

class PanelFixture : public ::testing::Test {
  protected:
    // A derived fixture calls this first. A failed open returns early from here and leaves library
    // and service null.
    void SetUp() override {
        auto opened =
            modules::ModuleManager::open(dir / "modules", trust.state, modules::testing::core());
        ASSERT_TRUE(opened) << opened.error().to_text();
        manager = std::shared_ptr<modules::ModuleManager>(std::move(*opened));
        library = std::make_shared<FakeLibrary>();
        library->profile = dir / "profile";
        fs::create_directories(library->profile);
        service = make_service();
    }

    // Each call starts an asset server of its own but shares the manager and library, so a test
    // can build another service over the same modules, for instance with a shorter probe_wait.
    std::shared_ptr<ModuleService> make_service(
        std::chrono::milliseconds probe_wait = std::chrono::seconds(10)) {
        auto assets = ModuleAssetServer::start();
        EXPECT_TRUE(assets);
        ModuleServiceConfig c;
        c.manager = manager;
        c.library = library;
        c.assets = std::move(*assets);
        c.resource_base = kResourceBase;
        c.export_folder_file = dir / "core-recovery" / "export-folder.json";
        c.probe_wait = probe_wait;
        c.clipboard = clipboard;
        return std::make_shared<ModuleService>(std::move(c));
    }

    // The version unpacked into its folder and recorded as installed (not activated).
    contracts::CatalogEntry install(PackageBuilder b) {
        b.write(dir / "in.wmmod");
        auto t = manager->copy_trust_state();
        auto imported =
            manager->store().import_archive(dir / "in.wmmod", t, manager->capabilities());
        EXPECT_TRUE(imported) << imported.error().to_text();
        auto staged =
            manager->store().stage(imported->module_ref, "op", t, manager->capabilities());
        EXPECT_TRUE(staged) << staged.error().to_text();
        const fs::path target = manager->store().version_path(imported->module_ref).value();
        fs::create_directories(target.parent_path());
        fs::rename(staged->folder, target);
        contracts::CatalogEntry e{imported->module_ref, imported->manifest, 1,
                                  "https://example.org/p.wmmod"};
        auto db = manager->lock_module_registry();
        EXPECT_TRUE(modules::record_module_version(*db, e, "author"));
        EXPECT_TRUE(
            modules::set_module_version_status(*db, e.module_ref, modules::kStatusInstalled));
        return e;
    }

    void activate(const contracts::ModuleSet& next) {
        auto db = manager->lock_module_registry();
        // The revision and previous set are read under the same registry lock as the commit, so
        // the plan starts from the current state. Modules absent from next drop out of the active
        // set.
        auto snap = modules::select_active_set(*db).value();
        contracts::UpdatePlan plan;
        plan.base_revision = snap.revision;
        plan.previous = snap.active;
        plan.next = next;
        const std::string op = "op-" + std::to_string(++operations);
        ASSERT_TRUE(modules::insert_module_operation(*db, op, plan));
        ASSERT_TRUE(modules::commit_activation(*db, op, plan));
    }

    // An installed and active reader panel.
    contracts::ModuleRef reader(PackageBuilder b) {
        // The set holds just this panel, so whatever was active before no longer is.
        auto e = install(std::move(b));
        activate({{e.module_ref.id, e.module_ref}});
        return e.module_ref;
    }
    contracts::ModuleRef reader() { return reader(panel_package(trust)); }

    // On failure the expectation is recorded and default info is returned, so the test carries on
    // and later calls run with that empty session.
    records::UiSessionInfo open(const contracts::ModuleRef& ref, bool read_only = false) {
        auto info = service->open_module_ui(records::OpenUi{ref, read_only, nullptr});
        EXPECT_TRUE(info) << info.error().to_text();
        return info.value_or(records::UiSessionInfo{});
    }
    void ready(const records::UiSessionInfo& info) {
        auto ok = service->mark_ui_session_ready(
            {info.session, info.module_ref.id, info.module_ref.version.to_string(), nullptr});
        ASSERT_TRUE(ok) << ok.error().to_text();
    }

    // Declared first and so destroyed last: members go in reverse order, which releases the
    // fixture's service, library and manager before the folder they work in.
    storage::testing::TempFolder dir;
    modules::testing::TrustFixture trust;
    std::shared_ptr<modules::ModuleManager> manager;
    std::shared_ptr<FakeLibrary> library;
    std::shared_ptr<sources::ClipboardReader> clipboard;  // set before SetUp to have one
    std::shared_ptr<ModuleService> service;
    int operations = 0;
};

}  // namespace wordmere::module_host::testing
