/*
 * Drives the planning calls of the operation service and checks the plans they return and the
 * requests they refuse. Each test first puts versions, a catalog or an active set straight into
 * the registry through the fixture, then asks for a plan and reads its previous and next sets. A
 * successful request registers the plan under a token, where it takes up one of sixteen places
 * until it is discarded or expires. Time moves only through advance(), so expiry can be tested to
 * the second.
 */
#include "wordmere/module_host/module_plans.hpp"

#include <gtest/gtest.h>

#include "operations_fixture.hpp"
#include "wordmere/model/codes/catalog.hpp"
#include "wordmere/model/codes/module_host.hpp"
#include "wordmere/modules/catalog.hpp"

namespace wordmere::module_host {
namespace {

namespace code = model::code;
using modules::testing::entry;
using modules::testing::ver;

class ModulePlans : public testing::ClockedOperationsFixture {
  protected:
    // A plan that installs one stored version.
    model::Result<PlannedModuleUpdate> plan_one(const std::string& id = "xq.fenowl.a") {
        return service->plan_module_set_update({id, std::nullopt, false}, false);
    }
    // The version is recorded as cached and is also the single entry of the catalog, so plan_one()
    // finds its release both stored and on offer.
    void offer(const std::string& id) {
        const auto release = entry(id, "1.0.0", 'a');
        store(release, "cached");
        publish_catalog(1, {release});
    }
};

TEST_F(ModulePlans, AtMostSixteenOpenPlansYoungerThanTenMinutes) {
    offer("xq.fenowl.a");
    std::vector<std::string> tokens;
    // Plan i is made at second i, so the ages differ and the later expiry can remove exactly one.
    // The clock stands at 16 s after the loop.
    for (int i = 0; i < 16; ++i) {
        auto planned = plan_one();
        ASSERT_TRUE(planned) << planned.error().to_text();
        EXPECT_EQ(planned->token.size(), 36u);
        tokens.push_back(planned->token);
        advance(std::chrono::seconds(1));
    }
    auto refused = plan_one();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, code::module_plan_limit);
    EXPECT_EQ(refused.error().message, "Закройте старые планы установки");
    EXPECT_EQ(service->open_plan_count(), 16u);

    // Only the fourth plan goes; the unknown token must be ignored. That frees one place, so the
    // next request succeeds and the one after it is refused again.
    service->discard_module_plan(tokens[3]);
    service->discard_module_plan("no such token");
    EXPECT_TRUE(plan_one());
    ASSERT_FALSE(plan_one());

    // The oldest reaches 600 s: it is purged at the next registration.
    advance(std::chrono::seconds(600 - 16));
    // The clock now reads 16 + 584 = 600 s. The plan made at 0 s is exactly 600 s old and goes,
    // the one made at 1 s is 599 s old and stays, so 15 remain and the new one makes 16.
    EXPECT_TRUE(plan_one());
    EXPECT_EQ(service->open_plan_count(), 16u);
}

TEST_F(ModulePlans, ThePlanRecordForReview) {
    offer("xq.fenowl.a");
    auto planned = plan_one();
    ASSERT_TRUE(planned) << planned.error().to_text();
    // Nothing has been activated in this test, so the plan builds on revision 0 and an empty
    // previous set.
    EXPECT_EQ(planned->plan.base_revision, 0u);
    EXPECT_TRUE(planned->plan.previous.empty());
    ASSERT_EQ(planned->plan.next.size(), 1u);
    EXPECT_EQ(planned->plan.next.at("xq.fenowl.a").version, ver("1.0.0"));
    EXPECT_EQ(planned->active_jobs, 0u);
    const auto text = json::to_text(*planned);
    // Compares the text itself, which also fixes the order of the members: token, then plan, with
    // active_jobs last.
    EXPECT_TRUE(text.starts_with("{\"token\":\"" + planned->token +
                                 "\",\"plan\":{\"base_revision\":0,\"previous\":{},\"next\":{"))
        << text;
    EXPECT_NE(text.find("\"space\":{\"download_bytes\":"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with(",\"active_jobs\":0}")) << text;
}

TEST_F(ModulePlans, ActiveJobsCountUnfinishedStoredJobsInPagesAndCoreJobs) {
    offer("xq.fenowl.a");
    library->add_jobs(100, records::JobStage::indexing_fts);
    library->add_jobs(1, records::JobStage::queued);
    for (auto stage : {records::JobStage::ready, records::JobStage::cancelled,
                       records::JobStage::failed, records::JobStage::interrupted}) {
        library->add_jobs(1, stage);
    }
    library->core_jobs = 2;
    auto planned = plan_one();
    ASSERT_TRUE(planned) << planned.error().to_text();
    // 100 indexing + 1 queued + 2 core jobs = 103. The four jobs in an end stage come back in the
    // pages but are not counted.
    EXPECT_EQ(planned->active_jobs, 103u);
    // 105 jobs are stored: with pages of 100 the first read is full and the second returns 5,
    // which ends the walk.
    EXPECT_EQ(library->page_reads, 2);

    library->fail_jobs = model::AppError::make(model::code::database_error, "x");
    auto failed = plan_one();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, model::code::database_error);
    // The one open plan is the earlier success.
    EXPECT_EQ(service->open_plan_count(), 1u) << "a failed count stores nothing";
}

TEST_F(ModulePlans, ExactlyAHundredUnfinishedJobsTakeTwoPageReads) {
    offer("xq.fenowl.a");
    library->add_jobs(100, records::JobStage::preparing);
    auto planned = plan_one();
    ASSERT_TRUE(planned);
    EXPECT_EQ(planned->active_jobs, 100u);
    // A full first page cannot show that it was the last, so a second read is needed, and it comes
    // back empty.
    EXPECT_EQ(library->page_reads, 2);
}

TEST_F(ModulePlans, RefreshOfOneModuleToAChosenVersion) {
    const auto v1 = entry("xq.fenowl.a", "1.0.0", 'a');
    const auto v2 = entry("xq.fenowl.a", "2.0.0", 'b');
    const auto beta = entry("xq.fenowl.a", "3.0.0-beta", 'c');
    store(v1);
    publish_catalog(1, {v1, v2, beta});
    // 0.9.0 is absent from the catalog too, yet it must be reported as stale, so the comparison
    // with the stored version decides before the catalog does. The pre-release is in the catalog
    // and is still refused like an absent version.
    struct Case {
        const char* name;
        std::string version;
        std::string_view code;
    } refused[] = {
        {"the stored version", "1.0.0", code::module_plan_stale},
        {"an older version", "0.9.0", code::module_plan_stale},
        {"a pre-release", "3.0.0-beta", code::module_version_unavailable},
        {"not in the catalog", "2.5.0", code::module_version_unavailable},
    };
    for (const auto& c : refused) {
        auto planned = service->plan_module_version("xq.fenowl.a", ver(c.version));
        ASSERT_FALSE(planned) << c.name;
        EXPECT_EQ(planned.error().code, c.code) << c.name;
    }
    // A module with no stored version has nothing to refresh and gets the stale code, not the one
    // for an unavailable version.
    auto unknown = service->plan_module_version("xq.fenowl.none", ver("1.0.0"));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().code, code::module_plan_stale);

    // Inactive: the release is fetched, the set stays as it is.
    auto stored_only = service->plan_module_version("xq.fenowl.a", ver("2.0.0"));
    ASSERT_TRUE(stored_only) << stored_only.error().to_text();
    EXPECT_TRUE(stored_only->plan.next.empty());
    EXPECT_EQ(stored_only->plan.download_bytes, v2.archive_bytes);

    // Active: the same as a version plan without rollback.
    activate({v1.module_ref});
    auto active = service->plan_module_version("xq.fenowl.a", ver("2.0.0"));
    ASSERT_TRUE(active) << active.error().to_text();
    EXPECT_EQ(active->plan.next.at("xq.fenowl.a"), v2.module_ref);
}

TEST_F(ModulePlans, ARollbackPlanNeedsNoCatalog) {
    const auto v1 = entry("xq.fenowl.a", "1.0.0", 'a');
    const auto v2 = entry("xq.fenowl.a", "2.0.0", 'b');
    store(v1);
    store(v2);
    activate({v2.module_ref});
    corrupt_catalog();
    // Both versions are stored, so a rollback that names its version can be planned while the
    // catalog cannot be read.
    auto rollback = service->plan_module_set_update({"xq.fenowl.a", ver("1.0.0"), false}, true);
    ASSERT_TRUE(rollback) << rollback.error().to_text();
    EXPECT_EQ(rollback->plan.next.at("xq.fenowl.a"), v1.module_ref);
    auto version = service->plan_module_set_update({"xq.fenowl.a", std::nullopt, false}, false);
    ASSERT_FALSE(version);
    // Planning passes on the loader's error code, so the expected value is taken from loading the
    // same broken catalog.
    EXPECT_EQ(version.error().code, modules::load_verified_catalog(*manager).error().code);
    // The missing version is reported although the catalog is broken too, so this check must not
    // depend on loading it.
    auto unnamed = service->plan_module_set_update({"xq.fenowl.a", std::nullopt, false}, true);
    ASSERT_FALSE(unnamed);
    EXPECT_EQ(unnamed.error().code, code::module_rollback_version_required);
}

TEST_F(ModulePlans, ADisablePlanDropsTheModuleFromTheSet) {
    const auto a = entry("xq.fenowl.a", "1.0.0", 'a');
    store(a);
    activate({a.module_ref});
    // No catalog is published here: dropping a module needs only the active set.
    auto planned = service->plan_module_disable("xq.fenowl.a", false);
    ASSERT_TRUE(planned) << planned.error().to_text();
    EXPECT_TRUE(planned->plan.next.empty());
    EXPECT_EQ(planned->plan.previous.size(), 1u);
}

}  // namespace
}  // namespace wordmere::module_host
