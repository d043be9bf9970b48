/*
 * Runs whole module installs through apply_module_plan on a temporary module root and checks what
 * they leave behind: the receipt, the operation row, the version status, the files and the active
 * set. Packages are put in the download cache first, so a plan's downloads are served without a
 * request. The prober's `answer` is called in the middle of a run, and several tests use it as a
 * hook to look at the stored state, cancel, or change the registry at just that moment. The last
 * test drives rename_with_retry alone, with the rename function replaced.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "install_fixture.hpp"
#include "wordmere/model/codes/catalog.hpp"
#include "wordmere/modules/resolver.hpp"

namespace wordmere::modules {
namespace {

namespace code = model::code;
namespace fs = std::filesystem;
using contracts::ModuleOperationState;
using contracts::ModuleRef;
using contracts::ModuleSet;
using contracts::UpdatePlan;

// gtest builds a new object for each test, so each one starts with its own root, an empty
// registry, a fresh cancel token and an empty `probed` list.
class Install : public ::testing::Test, protected testing::InstallFixture {};

TEST_F(Install, APlanGoesFromTheCacheToTheActiveSet) {
    auto dep = package("xq.fenowl.dep");
    auto root = package("xq.fenowl.root", "1.0.0", {{"xq.fenowl.dep", "^1"}});
    cache(dep);
    cache(root);
    auto snapshot = manager->read_active_set().value();
    // Only root is asked for. Its range ^1 accepts dep 1.0.0, so dep has to come in through the
    // dependency, which makes two downloads.
    auto plan = resolve_update_plan({"xq.fenowl.root"}, snapshot, {1, {root.entry, dep.entry}},
                                    manager->capabilities())
                    .value();
    ASSERT_EQ(plan.downloads.size(), 2u);

    std::vector<ModuleOperationState> seen;
    // The hook runs while apply is still on the stack, so row() shows the state as stored during
    // the probe. The module is already unpacked in `v.folder` by then.
    prober.answer = [&](const InstalledModuleVersion& v) -> std::optional<Result<ProbeReport>> {
        seen.push_back(row().state);
        EXPECT_TRUE(fs::exists(v.folder / "module.json"));
        // The report also names "extra", and the install still succeeds: a probe may report more
        // than is needed, but not less.
        return Result<ProbeReport>(ProbeReport{v.module_ref, {"import.dsl", "extra"}});
    };
    auto receipt = apply(plan);
    ASSERT_TRUE(receipt) << receipt.error().to_text();
    EXPECT_EQ(receipt->operation_id, "op-1");
    // One plan moves the revision by one, however many modules it installs.
    EXPECT_EQ(receipt->revision, snapshot.revision + 1);

    // Probed in ascending module id, each while the row said probing.
    EXPECT_EQ(prober.probed, (std::vector{dep.entry.module_ref, root.entry.module_ref}));
    EXPECT_EQ(seen, (std::vector{ModuleOperationState::probing, ModuleOperationState::probing}));
    auto r = row();
    EXPECT_EQ(r.state, ModuleOperationState::ready);
    EXPECT_FALSE(r.error);
    // Both archives came from the cache, and they still count as completed, so the two byte counts
    // meet.
    EXPECT_EQ(r.completed_bytes, plan.download_bytes);
    EXPECT_EQ(r.total_bytes, plan.download_bytes);
    EXPECT_EQ(manager->read_active_set().value().active, plan.next);
    for (const auto* p : {&dep, &root}) {
        EXPECT_EQ(status(p->entry.module_ref), "installed");
        EXPECT_TRUE(manager->find_installed_version(p->entry.module_ref));
    }
    // The guard lives to the end of the test, so it is taken after the last call through the
    // manager. The history keeps the set under the revision that the receipt names.
    auto db = manager->lock_module_registry();
    EXPECT_EQ(read_history_active_set(*db, receipt->revision).value(), plan.next);
}

TEST_F(Install, AnUnchangedModuleIsVerifiedInPlaceAndNotProbed) {
    auto a = package("xq.fenowl.a");
    cache(a);
    ASSERT_TRUE(apply(plan_with({a.entry}), "first"));
    ASSERT_EQ(prober.probed.size(), 1u);

    // Same set again: nothing new, nothing probed, and the revision still moves on.
    auto again = plan_with({});
    // With no entries, plan_with copies the active set into both fields, so the plan changes
    // nothing and lists no downloads.
    EXPECT_EQ(again.next, again.previous);
    auto receipt = apply(again, "second");
    ASSERT_TRUE(receipt) << receipt.error().to_text();
    EXPECT_EQ(prober.probed.size(), 1u);
    EXPECT_EQ(receipt->revision, 2u);
    EXPECT_EQ(row("second").state, ModuleOperationState::ready);
    EXPECT_EQ(row("second").completed_bytes, 0u);

    // A module that differs from the base set is probed even when its folder exists.
    UpdatePlan clear = plan_with({});
    clear.next.clear();
    {
        // The empty set is committed with registry calls alone. The module leaves the active set
        // while its version folder stays on disk. The block ends the lock before plan_with reads
        // the set again.
        auto db = manager->lock_module_registry();
        ASSERT_TRUE(insert_module_operation(*db, "cleared", clear));
        ASSERT_TRUE(commit_activation(*db, "cleared", clear));
    }
    // Planned after the clear, so `previous` is empty and the module counts as new to the set. No
    // download is listed, because the version is already installed; the probe count still goes
    // from 1 to 2.
    auto back = plan_with({});
    back.next = {{a.entry.module_ref.id, a.entry.module_ref}};
    ASSERT_TRUE(apply(back, "third"));
    EXPECT_EQ(prober.probed.size(), 2u);
}

TEST_F(Install, ProbeOutcomes) {
    struct Case {
        const char* name;
        std::function<std::optional<Result<ProbeReport>>(const InstalledModuleVersion&)> answer;
        std::string_view code;
        std::optional<std::string> status;  // of the version afterwards
    };
    using Answer = std::optional<Result<ProbeReport>>;
    // Only the probe that never answers leaves its version cached. A failed probe or a report that
    // does not fit puts the version in quarantine.
    const Case cases[] = {
        {"never ends", [](const auto&) -> Answer { return std::nullopt; },
         code::module_probe_timeout, "cached"},
        {"fails",
         [](const auto&) -> Answer {
             return Result<ProbeReport>(model::fail("worker_canary_failed", "canary"));
         },
         "worker_canary_failed", "quarantined"},
        {"reports another archive",
         [](const InstalledModuleVersion& v) -> Answer {
             auto other = v.module_ref;
             // Id and version still match here; the changed archive digest alone makes the report
             // a mismatch.
             other.archive_sha256 = testing::digest('e');
             return Result<ProbeReport>(ProbeReport{other, v.manifest.provides});
         },
         code::module_probe_mismatch, "quarantined"},
        {"lacks a capability",
         [](const InstalledModuleVersion& v) -> Answer {
             return Result<ProbeReport>(ProbeReport{v.module_ref, {"import.mdx"}});
         },
         code::module_probe_mismatch, "quarantined"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // The cases share one registry, so each gets its own module and operation: p0 with op-0,
        // p1 with op-1 and so on. `n` is raised only on the next line, after both have used it.
        auto a = package("xq.fenowl.p" + std::to_string(n));
        const std::string op = "op-" + std::to_string(n++);
        cache(a);
        prober.answer = c.answer;
        auto r = apply(plan_with({a.entry}), op);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().code, c.code) << c.name;
        EXPECT_EQ(status(a.entry.module_ref), c.status) << c.name;
        EXPECT_EQ(row(op).state, ModuleOperationState::failed) << c.name;
        EXPECT_EQ(row(op).error->code, c.code) << c.name;
        // The version folder is filled only after a good probe, so a failed run leaves nothing
        // there and the active set stays empty.
        EXPECT_FALSE(fs::exists(manager->store().version_path(a.entry.module_ref).value()));
        EXPECT_TRUE(manager->read_active_set().value().active.empty());
    }
    // Only the first case hands out a Hanging probe, whose destructor does the counting. A 1 here
    // means the installer dropped it once the 100 ms timeout had passed.
    EXPECT_EQ(prober.abandoned, 1);
}

TEST_F(Install, TooLittleSpaceFailsBeforeAnyDownload) {
    // The archive is deliberately not cached: a run that went on past the space check would fail
    // at the download, with another code.
    auto a = package("xq.fenowl.a");
    auto plan = plan_with({a.entry});
    const auto required = manager->estimate_plan_space(plan).value().required_bytes;
    // One byte short of the estimate must fail, while the exact amount further down is enough.
    options.available_space = [&](const fs::path&) -> Result<std::uint64_t> {
        return required - 1;
    };
    auto r = apply(plan);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, code::disk_full);
    EXPECT_EQ(r.error().message, "Недостаточно места для установки модуля");
    // The row exists although nothing was fetched, so the operation is recorded before space is
    // checked. The version itself is not recorded.
    EXPECT_EQ(row().state, ModuleOperationState::failed);
    EXPECT_EQ(row().completed_bytes, 0u);
    EXPECT_FALSE(status(a.entry.module_ref));

    options.available_space = [&](const fs::path&) -> Result<std::uint64_t> { return required; };
    cache(a);
    // The same plan can be applied again under a new id, because the failed run left the active
    // revision as it was.
    EXPECT_TRUE(apply(plan, "op-2"));
}

TEST_F(Install, AFetchedArchiveMustBeThePlannedRelease) {
    auto a = package("xq.fenowl.a");
    cache(a);
    auto planned = a.entry;
    // The ref still carries the digest of the real archive, so only a comparison of the two
    // manifests can notice the change.
    planned.manifest.description = "not what was signed";
    auto r = apply(plan_with({planned}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, code::module_catalog_entry_invalid);
    EXPECT_EQ(r.error().message, "Скачанный manifest не соответствует плану");
    // The archive itself is a properly signed one, so it stays in the cache; only the version goes
    // unrecorded.
    EXPECT_TRUE(fs::exists(manager->store().archive_path(a.entry.module_ref).value()));
    EXPECT_FALSE(status(a.entry.module_ref));
}

TEST_F(Install, TheStoredManifestMustBeTheSignedOne) {
    auto a = package("xq.fenowl.a");
    cache(a);
    auto recorded = a.entry;
    recorded.manifest.description = "changed in the registry";
    {
        auto db = manager->lock_module_registry();
        ASSERT_TRUE(record_module_version(*db, recorded, "author"));
    }
    // Nothing is listed for download, so the run has to work from the registry row and the cached
    // archive, whose manifests disagree.
    auto plan = plan_with({});
    plan.next[a.entry.module_ref.id] = a.entry.module_ref;
    auto r = apply(plan);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, code::module_manifest_changed);
    EXPECT_TRUE(prober.probed.empty());

    // The changed manifest is still in the plan and its module sorts first, yet the version that
    // is not stored anywhere is what gets reported.
    plan.next["xq.fenowl.absent"] = testing::entry("xq.fenowl.absent", "1.0.0", 'b').module_ref;
    EXPECT_EQ(apply(plan, "op-2").error().code, code::module_version_unavailable);
}

TEST_F(Install, StalePlans) {
    auto a = package("xq.fenowl.a");
    auto b = package("xq.fenowl.b");
    cache(a);
    cache(b);
    // Planned at revision 0; applying `b` moves the root to revision 1, so this base no longer
    // fits.
    auto before = plan_with({a.entry});
    ASSERT_TRUE(apply(plan_with({b.entry}), "other"));
    auto r = apply(before);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, code::module_plan_stale);
    // A plan that is stale from the start is refused before its operation row is written.
    EXPECT_EQ(manager->load_module_operation("op-1").error().code, code::module_operation_missing);

    // Another activation commits while this run probes.
    auto racing = plan_with({a.entry});
    prober.answer = [&](const InstalledModuleVersion& v) -> std::optional<Result<ProbeReport>> {
        // The hook commits the very set that is active, under another operation id. The contents
        // stay equal and only the revision goes from 1 to 2, which is enough to make `racing`
        // stale.
        auto db = manager->lock_module_registry();
        auto snap = select_active_set(*db).value();
        UpdatePlan p;
        p.base_revision = snap.revision;
        p.previous = snap.active;
        p.next = snap.active;
        EXPECT_TRUE(insert_module_operation(*db, "sneaky", p));
        EXPECT_TRUE(commit_activation(*db, "sneaky", p));
        return Result<ProbeReport>(ProbeReport{v.module_ref, v.manifest.provides});
    };
    r = apply(racing, "op-2");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, code::module_plan_stale);
    // Here the row exists and ends as failed, since the plan was still current when the run began.
    EXPECT_EQ(row("op-2").state, ModuleOperationState::failed);
    // What was installed stays installed.
    EXPECT_EQ(status(a.entry.module_ref), "installed");
}

TEST_F(Install, CancellationBetweenModules) {
    auto a = package("xq.fenowl.a");
    auto b = package("xq.fenowl.b");
    cache(a);
    cache(b);
    prober.answer = [&](const InstalledModuleVersion& v) -> std::optional<Result<ProbeReport>> {
        // The token is pulled inside the first probe, which then confirms. That module still stays
        // cached, and the second is never probed, though its archive has already been recorded.
        cancel.cancel();
        return Result<ProbeReport>(ProbeReport{v.module_ref, v.manifest.provides});
    };
    auto r = apply(plan_with({a.entry, b.entry}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, code::cancelled);
    EXPECT_EQ(r.error().message, "Операция отменена");
    EXPECT_EQ(row().state, ModuleOperationState::cancelled);
    EXPECT_EQ(prober.probed.size(), 1u);
    EXPECT_EQ(status(a.entry.module_ref), "cached");
    EXPECT_EQ(status(b.entry.module_ref), "cached");

    // Cancelled before it starts: no row at all.
    EXPECT_EQ(apply(plan_with({a.entry}), "op-2").error().code, code::cancelled);
    EXPECT_EQ(manager->load_module_operation("op-2").error().code, code::module_operation_missing);
}

TEST_F(Install, AVersionFolderThatAppearedMeanwhileIsLeftAlone) {
    auto a = package("xq.fenowl.a");
    cache(a);
    const fs::path target = manager->store().version_path(a.entry.module_ref).value();
    prober.answer = [&](const InstalledModuleVersion& v) -> std::optional<Result<ProbeReport>> {
        // The folder appears during the probe, too late for a check made at the start; the final
        // move has to notice it.
        fs::create_directories(target);
        return Result<ProbeReport>(ProbeReport{v.module_ref, v.manifest.provides});
    };
    auto r = apply(plan_with({a.entry}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, code::module_version_exists);
    EXPECT_EQ(r.error().message, "Каталог версии уже существует");
    // POSIX rename() replaces an empty directory without complaint, so an empty target is the case
    // where a plain rename would go through unseen.
    EXPECT_TRUE(fs::is_empty(target));
}

TEST(RenameWithRetry, BusyFoldersAreWaitedOutUntilTheDeadline) {
    storage::testing::TempFolder dir;
    fs::create_directories(dir / "from");
    InstallOptions options;
    options.rename_deadline = std::chrono::milliseconds(1000);
    options.rename_pause = std::chrono::milliseconds(20);
    const auto start = std::chrono::steady_clock::now();
    int attempts = 0;
    // The replaced function returns an errno value, 0 for success. It reports busy for the first
    // 300 ms, well inside the 1000 ms deadline, so a later attempt gets through.
    options.rename = [&](const fs::path& from, const fs::path& to) {
        ++attempts;
        if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(300)) return EBUSY;
        std::error_code ec;
        fs::rename(from, to, ec);
        return ec.value();
    };
    ASSERT_TRUE(rename_with_retry(dir / "from", dir / "to", options));
    EXPECT_TRUE(fs::exists(dir / "to"));
    EXPECT_GT(attempts, 1);

    // Now the folder stays busy past the deadline, and the wait ends in io_error. The source is
    // `to`, left there by the rename that succeeded.
    options.rename_deadline = std::chrono::milliseconds(100);
    options.rename = [](const fs::path&, const fs::path&) { return EBUSY; };
    auto busy = rename_with_retry(dir / "to", dir / "again", options);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().code, code::io_error);

    // A source that is not found keeps its own code and does not end as the general io_error.
    options.rename = [](const fs::path&, const fs::path&) { return ENOENT; };
    EXPECT_EQ(rename_with_retry(dir / "to", dir / "again", options).error().code,
              code::file_not_found);

    // The real rename never replaces.
    fs::create_directories(dir / "taken/inside");
    // Default options bring back the built-in rename. The refused move must also leave the source
    // where it was.
    auto taken = rename_with_retry(dir / "to", dir / "taken", InstallOptions{});
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().code, code::module_version_exists);
    EXPECT_TRUE(fs::exists(dir / "to"));
}

}  // namespace
}  // namespace wordmere::modules
