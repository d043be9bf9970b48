/*
 * Tests ModuleManager on a real root folder and registry in a temporary directory, from opening
 * and locking the root to planning changes and removing versions. The fixture builds its starting
 * states with store and registry calls instead of running the installer, so a test can also leave
 * an operation halfway. A restart is played by destroying the manager and opening the root again,
 * which is when stored trust documents are read and unfinished operations are settled. Registry
 * guards are kept in short blocks wherever calls through the manager follow.
 */
#include "wordmere/modules/manager.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "wmmod_builder.hpp"
#include "wordmere/base/thread.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"

namespace wordmere::modules {
namespace {

namespace code = model::code;
namespace fs = std::filesystem;
using contracts::CatalogEntry;
using contracts::ModuleOperationState;
using contracts::ModuleRef;
using contracts::ModuleSet;
using contracts::UpdatePlan;
using storage::testing::TempFolder;
using testing::PackageBuilder;

class Manager : public ::testing::Test {
  protected:
    TempFolder dir;
    testing::TrustFixture trust;
    // Built from `dir`, so it has to be declared after it.
    fs::path root = dir / "modules";

    // Gives the plain result, for tests that expect the open to be refused.
    Result<std::unique_ptr<ModuleManager>> open() {
        return ModuleManager::open(root, trust.state, testing::core());
    }
    // For tests that need a manager: a failed open throws, which gtest reports as a failure of the
    // test with the error text.
    std::unique_ptr<ModuleManager> opened() {
        auto m = open();
        if (!m) throw std::runtime_error(m.error().to_text());
        return std::move(*m);
    }

    // A version unpacked into its version folder and recorded as installed.
    CatalogEntry install(ModuleManager& m, PackageBuilder b) {
        b.write(dir / "in.wmmod");
        auto t = m.copy_trust_state();
        auto imported = m.store().import_archive(dir / "in.wmmod", t, m.capabilities()).value();
        // Staging unpacks the archive into a folder of its own; the rename below then puts it in
        // place as a whole.
        auto staged = m.store().stage(imported.module_ref, "op", t, m.capabilities()).value();
        const fs::path target = m.store().version_path(imported.module_ref).value();
        // rename() does not create parent folders, and the first version of a module has none yet.
        fs::create_directories(target.parent_path());
        fs::rename(staged.folder, target);
        CatalogEntry e{imported.module_ref, imported.manifest, 1, "https://example.org/p.wmmod"};
        auto db = m.lock_module_registry();
        EXPECT_TRUE(record_module_version(*db, e, "author"));
        EXPECT_TRUE(set_module_version_status(*db, e.module_ref, kStatusInstalled));
        return e;
    }

    // Records a version (no files) whose manifest depends on the given modules.
    CatalogEntry stored(ModuleManager& m, const std::string& id,
                        std::map<std::string, std::string> deps = {},
                        const std::string& version = "1.0.0") {
        auto manifest = testing::worker_manifest(id, version);
        manifest.dependencies = std::move(deps);
        // Modules recorded this way share one digest, which does no harm because there is no
        // archive behind them. They differ by id and version.
        auto e = testing::entry_of(manifest, 'c');
        auto db = m.lock_module_registry();
        EXPECT_TRUE(record_module_version(*db, e, "author"));
        return e;
    }

    // Makes `next` the active set without checking it or its files. The base revision and the
    // previous set are read under the same lock that commits, so the plan cannot be stale. A
    // failed ASSERT leaves only this method, not the test that called it.
    void activate(ModuleManager& m, const std::string& op, const ModuleSet& next) {
        auto db = m.lock_module_registry();
        auto snap = select_active_set(*db).value();
        UpdatePlan plan;
        plan.base_revision = snap.revision;
        plan.previous = snap.active;
        plan.next = next;
        ASSERT_TRUE(insert_module_operation(*db, op, plan));
        ASSERT_TRUE(commit_activation(*db, op, plan));
    }
};

TEST_F(Manager, AnEmptyRootGetsItsFoldersAndRegistry) {
    auto m = opened();
    for (const char* name : {"downloads", "staging", "versions", "registry.sqlite", "manager.lock"})
        EXPECT_TRUE(fs::exists(root / name)) << name;
    // A new root starts at revision 0 with the first trust document already stored, which gives
    // trust revision 1.
    EXPECT_EQ(m->read_active_set().value().revision, 0u);
    EXPECT_EQ(m->current_trust_revision(), 1u);
    auto db = m->lock_module_registry();
    EXPECT_EQ(read_trust_documents(*db).value(),
              std::vector{trust.signed_by_root(trust.first_document())});
}

TEST_F(Manager, OneRootOpensOnceAtATime) {
    auto first = opened();
    // The refusal has to hold inside one process as well as between two, so both are tried.
    auto second = open();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code, code::module_registry_in_use);

    const pid_t child = ::fork();
    // The child leaves through _exit, so neither the rest of the test nor the exit handlers run a
    // second time in it. Its exit status carries the answer: 0 for the expected refusal, 1 for
    // anything else.
    if (child == 0) {
        auto r = ModuleManager::open(root, trust.state, testing::core());
        ::_exit(!r && r.error().code == code::module_registry_in_use ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // WIFEXITED comes first, because the exit status means nothing if a signal ended the child.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // Neither the refused opens nor the end of the child may disturb the manager that holds the
    // root. Once that one is gone, the root opens again.
    EXPECT_TRUE(first->read_active_set());
    first.reset();
    EXPECT_TRUE(open());
}

TEST_F(Manager, StoredTrustDocumentsAreKeptAcrossOpens) {
    auto second = trust.signed_by_root(
        testing::trust_document(2, {{"author", trust.author.public_base64()}}));
    {
        auto m = opened();
        auto db = m->lock_module_registry();
        // Written straight to the registry; the open below shows that it is loaded from there.
        ASSERT_TRUE(store_trust_documents(*db, {second}));
    }
    EXPECT_EQ(opened()->current_trust_revision(), 2u);

    {
        auto m = opened();
        auto db = m->lock_module_registry();
        // The signature is overwritten with zero bytes while the document stays the same. The next
        // open must fail, because stored documents have their signatures checked again when they
        // are read.
        ASSERT_TRUE(
            db->execute("UPDATE module_trust_documents SET signature=zeroblob(64) "
                        "WHERE revision=2"));
    }
    auto broken = open();
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().code, code::trust_signature_invalid);
    // The lock went with the failed open.
    EXPECT_EQ(open().error().code, code::trust_signature_invalid);
}

TEST_F(Manager, InterruptedOperationsAreSettledAtOpen) {
    ModuleRef a, b;
    {
        auto m = opened();
        a = install(*m, PackageBuilder(trust, "xq.fenowl.a")).module_ref;
        b = install(*m, PackageBuilder(trust, "xq.fenowl.b")).module_ref;
        // commit_activation makes the set active but does not finish the operation; the next open
        // finds the files intact and marks it ready.
        activate(*m, "intact", {{a.id, a}});
        auto db = m->lock_module_registry();
        // Stands for a run that stopped during its download. It never reached a commit, so opening
        // can only mark it failed.
        ASSERT_TRUE(insert_module_operation(*db, "downloading", UpdatePlan{}));
        ASSERT_TRUE(update_module_operation_state(*db, "downloading",
                                                  ModuleOperationState::downloading, {}));
    }
    auto m = opened();
    EXPECT_EQ(m->load_module_operation("intact").value().state, ModuleOperationState::ready);
    auto interrupted = m->load_module_operation("downloading").value();
    EXPECT_EQ(interrupted.state, ModuleOperationState::failed);
    ASSERT_TRUE(interrupted.error);
    EXPECT_EQ(interrupted.error->code, code::module_operation_interrupted);
    // Settling the two operations did not touch the active set, so the revision is still the one
    // from "intact".
    EXPECT_EQ(m->read_active_set().value().revision, 1u);

    // A committed switch whose files are damaged goes back to the set before it.
    activate(*m, "damaged", {{a.id, a}, {b.id, b}});
    // One file of `b` is enough to make the new set unusable; `a` stays whole, so the set before
    // it can be restored.
    fs::remove(m->store().version_path(b).value() / "payload/lib/data.txt");
    // A committed state whose switch is not the active set is only interrupted.
    {
        auto db = m->lock_module_registry();
        UpdatePlan other;
        other.next = {{b.id, b}};
        ASSERT_TRUE(insert_module_operation(*db, "elsewhere", other));
        ASSERT_TRUE(
            update_module_operation_state(*db, "elsewhere", ModuleOperationState::committed, {}));
    }
    // The old manager has to go first. The assignment alone would call opened() while the old one
    // still holds the root, and that open would be refused.
    m.reset();
    m = opened();
    EXPECT_EQ(m->load_module_operation("damaged").value().state, ModuleOperationState::rolled_back);
    auto snapshot = m->read_active_set().value();
    // "intact" made revision 1 and "damaged" revision 2. Going back is itself a new revision, 3,
    // with the contents of revision 1, so the number never falls.
    EXPECT_EQ(snapshot.revision, 3u);
    EXPECT_EQ(snapshot.active, (ModuleSet{{a.id, a}}));
    auto db = m->lock_module_registry();
    EXPECT_EQ(read_history_active_set(*db, 3).value(), (ModuleSet{{a.id, a}}));
    EXPECT_EQ(select_module_operation(*db, "elsewhere").value().state,
              ModuleOperationState::failed);
    // Every operation has reached a final state, so another open would find nothing to settle.
    EXPECT_TRUE(list_unfinished_operations(*db).value().empty());
}

TEST_F(Manager, ActiveSetsAreCheckedForKeysVersionsDependenciesAndCycles) {
    auto m = opened();
    // a needs b and b needs c, all at 1.0.0, which ^1 accepts.
    auto a = stored(*m, "xq.fenowl.a", {{"xq.fenowl.b", "^1"}}).module_ref;
    auto b = stored(*m, "xq.fenowl.b", {{"xq.fenowl.c", "^1"}}).module_ref;
    auto c = stored(*m, "xq.fenowl.c").module_ref;
    // Recording does not look at the range; the error shows only when a set with this module is
    // validated.
    auto bad_range = stored(*m, "xq.fenowl.r", {{"xq.fenowl.c", "not a range"}}).module_ref;
    // The only stored version of c is 1.0.0, which ^2 does not accept.
    auto wants_two = stored(*m, "xq.fenowl.w", {{"xq.fenowl.c", "^2"}}).module_ref;
    // The range * accepts any version, so in the loops nothing but the cycle itself can be at
    // fault.
    auto loop_a = stored(*m, "xq.fenowl.x", {{"xq.fenowl.y", "*"}}).module_ref;
    auto loop_b = stored(*m, "xq.fenowl.y", {{"xq.fenowl.x", "*"}}).module_ref;
    auto self = stored(*m, "xq.fenowl.s", {{"xq.fenowl.s", "*"}}).module_ref;
    // Never recorded in the registry, unlike the others.
    auto unknown = testing::entry("xq.fenowl.u", "1.0.0", 'd').module_ref;

    struct Case {
        const char* name;
        ModuleSet set;
        std::string_view code;  // empty: valid
    };
    // The chain is valid only as a whole: without c, the need of b is unmet and the set is
    // refused. A module that depends on itself counts as a cycle of one.
    const Case cases[] = {
        {"empty", {}, {}},
        {"a chain", {{a.id, a}, {b.id, b}, {c.id, c}}, {}},
        {"a key that is not the id", {{"xq.fenowl.z", c}}, code::module_ref_invalid},
        {"a version not stored", {{unknown.id, unknown}}, code::module_version_unavailable},
        {"a missing dependency", {{a.id, a}, {b.id, b}}, code::module_dependency_conflict},
        {"an unsatisfied range",
         {{wants_two.id, wants_two}, {c.id, c}},
         code::module_dependency_conflict},
        {"a range that does not parse",
         {{bad_range.id, bad_range}, {c.id, c}},
         code::invalid_version_range},
        {"a cycle", {{loop_a.id, loop_a}, {loop_b.id, loop_b}}, code::module_dependency_cycle},
        {"a module depending on itself", {{self.id, self}}, code::module_dependency_cycle},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = m->validate_active_set(c.set);
        if (c.code.empty()) {
            EXPECT_TRUE(r) << r.error().to_text();
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().code, c.code);
        }
    }
    ModuleSet many;
    // Runs from 0 to 128, which gives 129 modules, one more than a set may hold. Their ids are not
    // recorded, so only the size check can give the limit error.
    for (int i = 0; i < 129; ++i) {
        auto ref = c;
        ref.id = "xq.many.m" + std::to_string(i);
        many.emplace(ref.id, ref);
    }
    EXPECT_EQ(m->validate_active_set(many).error().code, code::module_resolver_limit);
    many.erase(many.begin());
    // 128 pass the size check and fail only at the registry.
    EXPECT_EQ(m->validate_active_set(many).error().code, code::module_version_unavailable);
}

TEST_F(Manager, DisablingWithCascadeDropsTheDependents) {
    auto m = opened();
    auto b = stored(*m, "xq.fenowl.b").module_ref;
    auto a = stored(*m, "xq.fenowl.a", {{"xq.fenowl.b", "^1"}}).module_ref;
    auto c = stored(*m, "xq.fenowl.c", {{"xq.fenowl.a", "^1"}}).module_ref;
    auto d = stored(*m, "xq.fenowl.d").module_ref;
    // c needs a, a needs b, and d stands alone. None of them has files, so the disable plan is
    // made from the registry.
    activate(*m, "on", {{a.id, a}, {b.id, b}, {c.id, c}, {d.id, d}});

    // Disabling b takes a with it, and then c, which needs only a. d is all that stays, and it is
    // listed as reused.
    auto plan = m->plan_module_disable(b.id, true).value();
    EXPECT_EQ(plan.next, (ModuleSet{{d.id, d}}));
    EXPECT_EQ(plan.base_revision, 1u);
    EXPECT_EQ(plan.reused, std::vector{d});
    EXPECT_EQ(plan.previous.size(), 4u);
    // Without the cascade, the active dependents block the change.
    EXPECT_EQ(m->plan_module_disable(b.id, false).error().code, code::module_dependency_conflict);
    // An id that is not active gives a plan that changes nothing, not an error.
    auto unchanged = m->plan_module_disable("xq.fenowl.none", false).value();
    EXPECT_EQ(unchanged.next, unchanged.previous);
}

TEST_F(Manager, TheSpaceEstimateCountsWhatIsNotInstalled) {
    auto m = opened();
    auto installed = install(*m, PackageBuilder(trust));
    UpdatePlan plan;
    // The estimate takes this sum from the plan as it stands, even with no downloads listed.
    plan.download_bytes = 1000;
    plan.next = {{installed.module_ref.id, installed.module_ref}};
    auto only_installed = m->estimate_plan_space(plan).value();
    EXPECT_EQ(only_installed.install_bytes, 0u);
    // 1000 bytes to download, nothing to unpack, and the fixed reserve on top.
    EXPECT_EQ(only_installed.required_bytes, 1000u + kSpaceReserveBytes);

    auto to_download = testing::entry("xq.fenowl.new", "1.0.0", 'e');
    plan.next[to_download.module_ref.id] = to_download.module_ref;
    plan.downloads = {to_download};
    // The 4 bytes come from the new entry alone; the installed module still adds nothing.
    EXPECT_EQ(m->estimate_plan_space(plan).value().install_bytes, 4u);

    // The new module is now neither installed nor listed for download, so there is no manifest to
    // take its size from.
    plan.downloads.clear();
    EXPECT_EQ(m->estimate_plan_space(plan).error().message, "Нет metadata для оценки места");

    plan.downloads = {to_download};
    // With the reserve added back this gives UINT64_MAX - 3, and the 4 bytes to unpack push the
    // sum one past the maximum. It must be reported as oversize and not wrap round to 0.
    plan.download_bytes = UINT64_MAX - kSpaceReserveBytes - 3;
    EXPECT_EQ(m->estimate_plan_space(plan).error().code, code::module_oversize);
}

TEST_F(Manager, AnInstalledVersionIsFoundOnlyWhileItsFilesAreIntact) {
    auto m = opened();
    auto e = install(*m, PackageBuilder(trust));
    // Recorded but never marked installed, so it is refused by its status, before any question of
    // files.
    auto cached = stored(*m, "xq.fenowl.cached").module_ref;
    EXPECT_EQ(m->find_installed_version(cached).error().message,
              "Установленная версия модуля недоступна");
    {
        // The result carries a lease: the version counts as in use as long as `found` lives, and
        // is free again after the block.
        auto found = m->find_installed_version(e.module_ref);
        ASSERT_TRUE(found) << found.error().to_text();
        EXPECT_EQ(found->value.folder, m->store().version_path(e.module_ref).value());
        EXPECT_TRUE(is_version_in_use(*m->in_use(), e.module_ref));
    }
    EXPECT_FALSE(is_version_in_use(*m->in_use(), e.module_ref));
    // The row still says installed, so the message now speaks of the files and differs from the
    // one above.
    fs::remove_all(m->store().version_path(e.module_ref).value());
    EXPECT_EQ(m->find_installed_version(e.module_ref).error().message,
              "Файлы закреплённой версии модуля отсутствуют");
}

TEST_F(Manager, ModuleMetadataAndCoreDescriptorsAreVerified) {
    auto m = opened();
    PackageBuilder b(trust);
    const std::string json = b.module_json();
    const std::string sig = trust.module_sig(json);
    // The digest is made up, as this check is given only the JSON and its signature, not an
    // archive.
    auto ref = b.manifest.module_ref(testing::digest('a'));
    EXPECT_EQ(m->verify_module_metadata(ref, json, sig).value(), 1u);

    // JSON and signature are still good; the ref asks for another version than the one the JSON
    // names.
    auto other_build = ref;
    other_build.version = testing::ver("1.0.0+b");
    EXPECT_EQ(m->verify_module_metadata(other_build, json, sig).error().code,
              code::module_ref_mismatch);
    EXPECT_EQ(m->verify_module_metadata(ref, json, std::string(4097, ' ')).error().code,
              code::module_manifest_invalid);

    const std::string descriptor = R"({"version":"0.5.0"})";
    const std::string descriptor_sig =
        trust.author.detached("author", contracts::kCoreDomain, descriptor);
    EXPECT_TRUE(m->verify_core_descriptor_signature(descriptor, descriptor_sig));
    // A repeated key is refused as bad JSON, although the signature does not fit this text either.
    EXPECT_EQ(m->verify_core_descriptor_signature(R"({"a":1,"a":2})", descriptor_sig).error().code,
              code::module_json_invalid);
    EXPECT_EQ(m->verify_core_descriptor_signature(descriptor, sig).error().code,
              code::module_signature_invalid);
    std::string big = descriptor;
    // Trailing blanks keep the JSON valid, so only the size, one byte over the limit, is wrong.
    // The limit is reported rather than the signature, which no longer fits.
    big.resize(kMaxCoreDescriptorBytes + 1, ' ');
    EXPECT_EQ(m->verify_core_descriptor_signature(big, descriptor_sig).error().code,
              code::core_descriptor_invalid);

    // Revoked: refused before the signature is looked at.
    auto revoking = trust.signed_by_root(testing::trust_document(
        2, {{"author", trust.author.public_base64()}}, {}, {testing::digest('a')}));
    // Trust documents are read when the root opens. So it is opened once to store the new document
    // and once more to have it take effect, each time after the manager before it is gone.
    m.reset();
    {
        auto reopened = opened();
        auto db = reopened->lock_module_registry();
        ASSERT_TRUE(store_trust_documents(*db, {revoking}));
    }
    m = opened();
    EXPECT_EQ(m->verify_module_metadata(ref, json, "broken").error().code,
              code::module_artifact_revoked);
    EXPECT_EQ(m->check_artifact_not_revoked(testing::digest('a')).error().code,
              code::module_artifact_revoked);
    EXPECT_TRUE(m->check_artifact_not_revoked(testing::digest('b')));
}

TEST_F(Manager, AStarterPackageIsRegisteredOnce) {
    auto m = opened();
    PackageBuilder b(trust);
    b.write(dir / "starter.wmmod");
    auto first = m->install_starter_module(dir / "starter.wmmod");
    ASSERT_TRUE(first) << first.error().to_text();
    EXPECT_EQ(first->module_ref.id, "xq.fenowl.import.dsl");
    EXPECT_EQ(m->read_version_status(first->module_ref).value(),
              (VersionStatus{"cached", "author"}));
    {
        auto db = m->lock_module_registry();
        // Marked installed so that a second import would show if it set the status back to cached.
        ASSERT_TRUE(set_module_version_status(*db, first->module_ref, kStatusInstalled));
    }
    // The same package again is a success that adds no row and leaves the status alone.
    ASSERT_TRUE(m->install_starter_module(dir / "starter.wmmod"));
    auto db = m->lock_module_registry();
    EXPECT_EQ(list_version_entries(*db).value().size(), 1u);
    EXPECT_EQ(select_version_status(*db, first->module_ref).value(), "installed");
}

TEST_F(Manager, RemovalIsRefusedWhileAnythingNeedsTheVersion) {
    auto m = opened();
    auto e = install(*m, PackageBuilder(trust));
    const ModuleRef ref = e.module_ref;
    // Until the manager has been told which modules jobs have pinned, it refuses removal. An empty
    // set is an answer too, and the call below is enough.
    EXPECT_EQ(m->remove_module_versions(ref.id).error().code, code::module_recovery_pending);
    m->set_job_pinned_modules({});

    activate(*m, "on", {{ref.id, ref}});
    EXPECT_EQ(m->remove_module_versions(ref.id).error().code, code::module_enabled);
    // Switched off again, so the refusals that follow come from the lease, the pins and the core
    // map, not from the active set.
    activate(*m, "off", {});

    {
        auto lease = make_version_lease(m->in_use(), ref);
        EXPECT_EQ(m->remove_module_versions(ref.id).error().code, code::module_in_use);
    }
    m->set_job_pinned_modules({ref});
    EXPECT_EQ(m->remove_module_versions(ref.id).error().code, code::module_in_use);
    // The job pin is still in place, yet the core map decides which error is given.
    m->replace_core_module_map({ref});
    EXPECT_EQ(m->remove_module_versions(ref.id).error().code, code::module_core_recovery_required);
    EXPECT_TRUE(m->collect_installed_versions({}, {ref}).value().empty());
    m->replace_core_module_map({});
    m->set_job_pinned_modules({});
    // With the pins and the core map cleared and nothing named in the arguments, the version is
    // listed.
    EXPECT_EQ(m->collect_installed_versions({}, {}).value(), std::set<std::string>{ref.id});

    const auto counter = m->read_inventory_revision().value();
    ASSERT_TRUE(m->remove_module_versions(ref.id));
    EXPECT_FALSE(m->read_version_status(ref).value());
    // One removal moves the inventory counter by one.
    EXPECT_EQ(m->read_inventory_revision().value(), counter + 1);
    // Both the unpacked folder and the cached archive are deleted.
    EXPECT_FALSE(fs::exists(m->store().version_path(ref).value()));
    EXPECT_FALSE(fs::exists(m->store().archive_path(ref).value()));
    // Removing an id that has no versions left is a success, so a removal can be repeated.
    EXPECT_TRUE(m->remove_module_versions(ref.id));
}

TEST_F(Manager, RemovalDeletesTheRowBeforeTheFiles) {
    auto m = opened();
    auto e = install(*m, PackageBuilder(trust));
    m->set_job_pinned_modules({});
    // A link in the version's path makes the file removal fail after the row is gone.
    const fs::path id_folder = root / "versions" / e.module_ref.id;
    // The real folder now lies outside the root and a link takes its place. Removal must refuse
    // the path instead of following the link and deleting files elsewhere.
    fs::rename(id_folder, dir / "moved");
    fs::create_directory_symlink(dir / "moved", id_folder);
    auto r = m->remove_module_versions(e.module_ref.id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, code::module_path_invalid);
    // The row is gone although the files remain. In this order a failure leaves stray files at
    // worst, not a row for a version whose files are partly deleted.
    EXPECT_FALSE(m->read_version_status(e.module_ref).value());
    auto db = m->lock_module_registry();
    EXPECT_TRUE(list_version_entries(*db).value().empty());
}

TEST_F(Manager, OneModuleOperationAtATime) {
    auto m = opened();
    m->set_job_pinned_modules({});
    auto held = m->try_lock_module_operations();
    ASSERT_TRUE(held);
    // The try form answers at once with an error while the permit is held; the removal below waits
    // for it instead.
    EXPECT_EQ(m->try_lock_module_operations().error().code, code::module_operation_active);

    std::atomic<bool> removed = false;
    auto removal = base::spawn("test-removal", [&] {
        auto r = m->remove_module_versions("xq.fenowl.none");
        removed = true;
        return r.has_value();
    });
    ASSERT_TRUE(removal);
    EXPECT_FALSE(removed.load());  // waits for the permit, it is not refused
    // Lets the waiting removal go on. wait() then returns what the thread's function gave, true
    // here because removing an unknown id succeeds.
    held->release();
    EXPECT_TRUE(removal->wait().value());
    EXPECT_TRUE(removed.load());
    // The removal has given the permit back, so it can be taken again.
    EXPECT_TRUE(m->try_lock_module_operations());
}

}  // namespace
}  // namespace wordmere::modules
