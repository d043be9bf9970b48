/*
 * Checks how the resolver chooses a set of module versions, entirely in memory. Each test fills a
 * snapshot of stored and active versions and a catalog, then asks for an update or rollback plan
 * and examines the chosen versions, the downloads and the reused references, or the error. Update
 * plans draw on both snapshot and catalog, rollback plans on the snapshot alone. The last test
 * covers check_plan_base, which tells whether a finished plan still fits the active set.
 */
#include "wordmere/modules/resolver.hpp"

#include <gtest/gtest.h>

#include "modules_test_support.hpp"
#include "wordmere/model/codes/catalog.hpp"

namespace wordmere::modules {
namespace {

namespace code = model::code;
using contracts::CatalogEntry;
using contracts::ModuleCatalogSnapshot;
using contracts::ModuleRef;
using contracts::UpdatePlan;
using testing::ver;

// The names sort as dep, other, root, which the test of the download order relies on.
constexpr const char* kRoot = "xq.fenowl.root";
constexpr const char* kDep = "xq.fenowl.dep";
constexpr const char* kOther = "xq.fenowl.other";

// The hash letter sets the archive digest. It matters when one module version appears twice: the
// same letter means the same release, another letter means a contradiction.
CatalogEntry release(const std::string& id, const std::string& version,
                     std::map<std::string, std::string> deps = {}, char hash = 'a') {
    auto m = testing::worker_manifest(id, version);
    m.dependencies = std::move(deps);
    return testing::entry_of(m, hash);
}

class Resolver : public ::testing::Test {
  protected:
    // Revision 4 here and 9 in the catalog differ, so a plan that mixed up its two revision fields
    // would be noticed.
    ActiveSetSnapshot snapshot{{}, 4, {}};
    ModuleCatalogSnapshot catalog{9, {}};
    contracts::CoreCapabilities core = testing::core();

    // An active version has to be among the stored ones too, so both are filled. Versions stored
    // earlier for the same module stay, which is how the tests set up older ones.
    void activate(const CatalogEntry& e) {
        snapshot.versions.push_back(e);
        snapshot.active[e.module_ref.id] = e.module_ref;
    }
    // Without a version the resolver picks one itself. The members are read at the time of the
    // call, so a test can change the catalog and plan again.
    Result<UpdatePlan> plan(const std::string& id, std::optional<std::string> version = {},
                            bool prerelease = false) {
        UpdateRequest r{id, {}, prerelease};
        if (version) r.version = ver(*version);
        return resolve_update_plan(r, snapshot, catalog, core);
    }
    // Takes no catalog, and pre-releases are never allowed by the flag here, so whatever a
    // rollback accepts comes from the stored versions.
    Result<UpdatePlan> rollback(const std::string& id, std::optional<std::string> version) {
        UpdateRequest r{id, {}, false};
        if (version) r.version = ver(*version);
        return resolve_rollback_plan(r, snapshot, core);
    }
    // An empty string means that the module is not in the plan, so a missing module fails a
    // comparison with a version instead of ending the test.
    static std::string chosen(const UpdatePlan& p, const std::string& id) {
        auto it = p.next.find(id);
        return it == p.next.end() ? "" : it->second.version.to_string();
    }
};

void expect_failure(const Result<UpdatePlan>& r, std::string_view code, std::string_view message) {
    // The assertion leaves only this helper, before error() is read from a successful result; the
    // calling test goes on.
    ASSERT_FALSE(r) << "a plan was made";
    EXPECT_EQ(r.error().code, code);
    EXPECT_EQ(r.error().message, message);
}

TEST_F(Resolver, TheNewestReleaseOfTheRequestedModule) {
    catalog.entries = {release(kRoot, "1.0.0"), release(kRoot, "2.0.0", {}, 'b'),
                       release(kRoot, "1.1.0", {}, 'c')};
    auto p = plan(kRoot);
    ASSERT_TRUE(p) << p.error().to_text();
    EXPECT_EQ(chosen(*p, kRoot), "2.0.0");
    // The newest release stands in the middle of the catalog, so neither the first nor the last
    // position could explain the choice.
    EXPECT_EQ(p->downloads, std::vector{catalog.entries[1]});
    EXPECT_TRUE(p->reused.empty());
    EXPECT_TRUE(p->previous.empty());
    EXPECT_EQ(p->next.size(), 1u);
    EXPECT_EQ(p->download_bytes, 100u);
    EXPECT_EQ(p->base_revision, 4u);
    EXPECT_EQ(p->catalog_revision, 9u);
}

TEST_F(Resolver, AReleaseWhoseRequirementsCannotBeMetIsPassedOver) {
    catalog.entries = {release(kRoot, "1.0.0"), release(kRoot, "1.1.0", {{kDep, "^1"}}),
                       release(kRoot, "2.0.0", {{kDep, "^9"}}), release(kDep, "1.4.0")};
    auto p = plan(kRoot);
    ASSERT_TRUE(p) << p.error().to_text();
    // 2.0.0 needs dep ^9, which the catalog lacks, so it is dropped without an error. 1.1.0 needs
    // ^1, which 1.4.0 meets, and it wins over 1.0.0, which needs nothing.
    EXPECT_EQ(chosen(*p, kRoot), "1.1.0");
    EXPECT_EQ(chosen(*p, kDep), "1.4.0");
    ASSERT_EQ(p->downloads.size(), 2u);
    EXPECT_EQ(p->downloads[0].module_ref.id, kDep);  // ascending module id
    // Two downloads of 100 bytes each, the size of every release made by this helper.
    EXPECT_EQ(p->download_bytes, 200u);
}

TEST_F(Resolver, OtherActiveModulesStayUnlessARequirementMovesThem) {
    activate(release(kOther, "1.0.0"));
    catalog.entries = {release(kOther, "1.5.0"), release(kRoot, "1.0.0")};
    auto p = plan(kRoot);
    ASSERT_TRUE(p) << p.error().to_text();
    // The catalog offers 1.5.0, but the root does not ask for this module, so its active version
    // is reused.
    EXPECT_EQ(chosen(*p, kOther), "1.0.0");
    EXPECT_EQ(p->reused, std::vector{snapshot.active.at(kOther)});
    EXPECT_EQ(p->previous, snapshot.active);

    // The active 1.0.0 is outside >=1.5, so the module now has to move. Both modules are then
    // downloads and nothing is reused.
    catalog.entries[1] = release(kRoot, "1.0.0", {{kOther, ">=1.5"}});
    p = plan(kRoot);
    ASSERT_TRUE(p) << p.error().to_text();
    EXPECT_EQ(chosen(*p, kOther), "1.5.0");
    EXPECT_TRUE(p->reused.empty());
}

TEST_F(Resolver, StoredVersionsComeBeforeNewerCatalogReleases) {
    // Stored but not active: being in the store is enough to be preferred.
    const auto stored = release(kDep, "1.1.0", {}, 'd');
    snapshot.versions.push_back(stored);
    catalog.entries = {release(kRoot, "1.0.0", {{kDep, "^1"}}), release(kDep, "1.2.0"),
                       stored};  // the same release in both: one candidate, the stored one
    auto p = plan(kRoot);
    ASSERT_TRUE(p) << p.error().to_text();
    // Both 1.1.0 and 1.2.0 meet ^1. The stored one is taken although the catalog has a newer one,
    // which leaves the root as the single download.
    EXPECT_EQ(chosen(*p, kDep), "1.1.0");
    EXPECT_EQ(p->reused, std::vector{stored.module_ref});
    EXPECT_EQ(p->downloads.size(), 1u);
}

TEST_F(Resolver, DowngradesOnlyThroughARollback) {
    const auto old = release(kRoot, "1.0.0", {}, 'b');
    snapshot.versions.push_back(old);
    activate(release(kRoot, "1.1.0"));
    catalog.entries = {release(kRoot, "1.2.0", {}, 'c')};
    // The version is in the store and still refused, because it is below the active 1.1.0. An
    // update never takes that step by itself.
    expect_failure(plan(kRoot, "1.0.0"), code::module_downgrade_requires_rollback,
                   "Более старая версия устанавливается через явный откат");
    EXPECT_TRUE(plan(kRoot, "1.1.0"));  // the same version passes

    auto back = rollback(kRoot, "1.0.0");
    ASSERT_TRUE(back) << back.error().to_text();
    EXPECT_EQ(chosen(*back, kRoot), "1.0.0");
    EXPECT_EQ(back->reused, std::vector{old.module_ref});
    EXPECT_TRUE(back->downloads.empty());
    // A rollback plan carries catalog revision 0, as no catalog was consulted.
    EXPECT_EQ(back->catalog_revision, 0u);
    // A rollback has no default choice: the caller has to name the version.
    expect_failure(rollback(kRoot, std::nullopt), code::module_rollback_version_required,
                   "Выберите сохранённую версию для отката");
    // The catalog takes no part in a rollback.
    expect_failure(rollback(kRoot, "1.2.0"), code::module_version_unavailable,
                   "Нет совместимой выбранной версии модуля");
}

TEST_F(Resolver, AnOlderStoredVersionOfAnActiveModuleIsNoCandidate) {
    // 0.9.0 would meet <1, but it is below the active 1.0.0. Were it a candidate, installing the
    // root would quietly downgrade another module.
    snapshot.versions.push_back(release(kDep, "0.9.0", {}, 'b'));
    activate(release(kDep, "1.0.0"));
    catalog.entries = {release(kRoot, "1.0.0", {{kDep, "<1"}})};
    expect_failure(plan(kRoot), code::module_dependency_conflict,
                   "Совместимый набор зависимостей не найден");
}

TEST_F(Resolver, PreReleasesOnlyWhenAllowedActiveOrRolledBackTo) {
    catalog.entries = {release(kRoot, "1.9.0"), release(kRoot, "2.0.0-beta.1", {}, 'b')};
    // 2.0.0-beta.1 ranks above 1.9.0, so only the missing permission keeps it from being chosen.
    EXPECT_EQ(chosen(plan(kRoot).value(), kRoot), "1.9.0");
    EXPECT_EQ(chosen(plan(kRoot, std::nullopt, true).value(), kRoot), "2.0.0-beta.1");
    // Naming the pre-release exactly is not enough; the flag is still needed.
    expect_failure(plan(kRoot, "2.0.0-beta.1"), code::module_version_unavailable,
                   "Нет совместимой выбранной версии модуля");

    // An active pre-release stays a candidate of its module.
    snapshot = {{}, 4, {}};
    // The request does not allow pre-releases, yet the active one stays in the plan, so an
    // unrelated update does not push it out.
    activate(release(kDep, "3.0.0-rc.1"));
    catalog.entries = {release(kRoot, "1.0.0")};
    EXPECT_EQ(chosen(plan(kRoot).value(), kDep), "3.0.0-rc.1");

    // The stored pre-release is below the active 2.0.0. The rollback accepts it although its
    // request does not allow pre-releases.
    snapshot = {{release(kRoot, "2.0.0-beta.1", {}, 'b')}, 1, {}};
    activate(release(kRoot, "2.0.0"));
    EXPECT_EQ(chosen(rollback(kRoot, "2.0.0-beta.1").value(), kRoot), "2.0.0-beta.1");
}

TEST_F(Resolver, AnIncompatibleRequestedModuleReportsWhy) {
    auto m = testing::worker_manifest(kRoot, "1.0.0");
    // Higher than the version of the core used by the tests, so the one candidate is ruled out
    // before any dependency matters.
    m.requires_.min_core_version = ver("9.0.0");
    catalog.entries = {testing::entry_of(m, 'a')};
    auto p = plan(kRoot);
    ASSERT_FALSE(p);
    // The reason the core refused the candidate is passed on. The general "unavailable" error is
    // left for a module with no release at all, as in the last check.
    EXPECT_EQ(p.error().code, code::core_version_too_old);
    EXPECT_FALSE(p.error().details.is_null());
    expect_failure(plan("xq.fenowl.absent"), code::module_version_unavailable,
                   "Нет совместимой выбранной версии модуля");
}

TEST_F(Resolver, CyclesAndSelfDependencies) {
    // The range * accepts any version, so the cycle is the only thing that can make this fail.
    catalog.entries = {release(kRoot, "1.0.0", {{kDep, "*"}}),
                       release(kDep, "1.0.0", {{kRoot, "*"}})};
    const char* cycle = "Зависимости содержат цикл или неразрешимый набор";
    expect_failure(plan(kRoot), code::module_dependency_cycle, cycle);
    // The module's own 1.0.0 meets ^1, and a dependency on itself still counts as a cycle.
    catalog.entries = {release(kRoot, "1.0.0", {{kRoot, "^1"}})};
    expect_failure(plan(kRoot), code::module_dependency_cycle, cycle);
}

TEST_F(Resolver, ReleasesThatContradictEachOther) {
    struct Case {
        const char* name;
        std::vector<CatalogEntry> stored;
        std::vector<CatalogEntry> catalog;
        std::string_view code;
        const char* message;
    };
    auto built = release(kRoot, "1.0.0");
    // Changes only the reference; the manifest still says 1.0.0. Build metadata does not affect
    // the ordering of versions, but the two must agree in it as well.
    built.module_ref.version = ver("1.0.0+build.7");
    auto described = release(kRoot, "1.0.0");
    // Reference and digest stay equal to those of the stored release, so only the comparison of
    // the manifests can find the difference.
    described.manifest.description = "another text";
    const Case cases[] = {
        {"stored reference with other build metadata",
         {built},
         {},
         code::module_catalog_entry_invalid,
         "Manifest и ссылка каталога не совпадают"},
        {"one version under two digests",
         {release(kRoot, "1.0.0", {}, 'a')},
         {release(kRoot, "1.0.0", {}, 'b')},
         code::module_version_conflict,
         "Одна версия опубликована с разными хешами"},
        {"one reference with two manifests",
         {release(kRoot, "1.0.0")},
         {described},
         code::module_catalog_entry_invalid,
         "Одна ссылка описана разными manifest"},
        {"unreadable requirement",
         {},
         {release(kRoot, "1.0.0", {{kDep, ">>1"}})},
         code::invalid_version_range,
         "Некорректная зависимость"},
    };
    // Both lists are replaced in each turn, so no case inherits releases from the one before.
    for (const auto& c : cases) {
        snapshot.versions = c.stored;
        catalog.entries = c.catalog;
        auto p = plan(kRoot);
        ASSERT_FALSE(p) << c.name;
        EXPECT_EQ(p.error().code, c.code) << c.name;
        EXPECT_EQ(p.error().message, c.message) << c.name;
    }
}

TEST_F(Resolver, ReleaseAndModuleLimits) {
    for (int i = 0; i < 4096; ++i)
        catalog.entries.push_back(release(kRoot, "1.0." + std::to_string(i)));
    EXPECT_TRUE(plan(kRoot));
    // Exactly 4096 releases passed. One stored version makes 4097, which shows that stored and
    // catalog releases count towards one limit.
    snapshot.versions.push_back(release(kRoot, "0.1.0"));
    expect_failure(plan(kRoot), code::module_resolver_limit,
                   "Слишком много версий для одного плана");

    auto wide = [&](int deps) {
        std::map<std::string, std::string> needs;
        // Both lists start empty, so the 4096 releases from above do not trip the other limit
        // first.
        catalog.entries.clear();
        snapshot.versions.clear();
        for (int i = 0; i < deps; ++i) {
            const std::string id = "xq.fenowl.m" + std::to_string(i);
            needs[id] = "^1";
            catalog.entries.push_back(release(id, "1.0.0"));
        }
        catalog.entries.push_back(release(kRoot, "1.0.0", needs));
        return plan(kRoot);
    };
    auto p = wide(127);  // 128 modules with the root
    ASSERT_TRUE(p) << p.error().to_text();
    EXPECT_EQ(p->next.size(), 128u);
    // 128 dependencies and the root make 129 modules, one too many.
    expect_failure(wide(128), code::module_resolver_limit, "Слишком много связанных модулей");
}

TEST_F(Resolver, TheSearchStopsAfterItsTrialLimit) {
    // Every choice of the two dependencies is tried before the missing module ends each branch.
    auto build = [&](int versions) {
        // The search settles a before z, and each release of z needs a module that does not exist.
        // No choice can work, and the failure shows up only after a has been chosen.
        catalog.entries = {release(kRoot, "1.0.0", {{"xq.fenowl.a", "*"}, {"xq.fenowl.z", "*"}})};
        for (int i = 0; i < versions; ++i) {
            const std::string v = "1.0." + std::to_string(i);
            catalog.entries.push_back(release("xq.fenowl.a", v));
            catalog.entries.push_back(release("xq.fenowl.z", v, {{"xq.fenowl.missing", "^1"}}));
        }
    };
    // 10 versions of each give 100 pairs, few enough to try them all and report that no set
    // exists.
    build(10);
    expect_failure(plan(kRoot), code::module_dependency_conflict,
                   "Совместимый набор зависимостей не найден");
    // 100 versions of each give 10000 pairs. The search gives up first, and its error says that it
    // stopped, not that a solution was ruled out.
    build(100);
    expect_failure(plan(kRoot), code::module_resolver_limit,
                   "Превышена сложность разрешения зависимостей");
}

TEST(PlanBase, BothTheRevisionAndTheSetMustBeUnchanged) {
    const auto e = release(kRoot, "1.0.0");
    ActiveSetSnapshot snapshot{{e}, 3, {{kRoot, e.module_ref}}};
    UpdatePlan plan;
    plan.base_revision = 3;
    plan.previous = snapshot.active;
    EXPECT_TRUE(check_plan_base(plan, snapshot));

    // Same active set under another revision: equal contents do not make up for a revision that
    // moved on.
    auto moved = snapshot;
    moved.revision = 4;
    auto changed = snapshot;
    // Module, version and revision are unchanged and only the digest differs, so the whole
    // reference has to be compared.
    changed.active[kRoot].archive_sha256 = testing::digest('b');
    for (const auto& s : {moved, changed}) {
        auto r = check_plan_base(plan, s);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, code::module_plan_stale);
        EXPECT_EQ(r.error().message, "Активный набор изменился; рассчитайте новый план");
    }
}

}  // namespace
}  // namespace wordmere::modules
