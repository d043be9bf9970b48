/*
 * Writes signed starter packages into a folder and checks the activation plan that
 * plan_starter_modules makes from them with a real module manager. Planning already puts the
 * packages into the manager's cache, so the tests count cached versions as well as plan entries.
 * Activation is a separate step, which only the last test carries out.
 */
#include "wordmere/sources/starter_modules.hpp"

#include <gtest/gtest.h>

#include "modules_test_support.hpp"
#include "signing.hpp"
#include "wmmod_builder.hpp"
#include "wordmere/model/codes/sources.hpp"
#include "wordmere/model/error_codes.hpp"
#include "wordmere/modules/registry_inventory.hpp"
#include "wordmere/modules/registry_operations.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"

namespace wordmere::sources {
namespace {

namespace fs = std::filesystem;
namespace code = model::code;
using modules::testing::PackageBuilder;

// Members are destroyed in reverse order, so the manager goes before the trust state it was opened
// with and before the folder it works in.
class StarterModules : public ::testing::Test {
  protected:
    void SetUp() override {
        // put() writes packages straight into this folder, so it has to exist first.
        fs::create_directories(starter_);
        auto opened =
            modules::ModuleManager::open(dir_ / "modules", trust_.state, modules::testing::core());
        ASSERT_TRUE(opened) << opened.error().to_text();
        manager_ = std::move(*opened);
    }

    // A signed package of `id` providing `provides`, under the starter table's file name.
    void put(std::string_view file, const std::string& id, const std::string& provides) {
        PackageBuilder builder(trust_, id);
        builder.manifest.provides = {provides};
        if (provides == "export.mdict") {  // an exporter states the export contract instead
            builder.manifest.requires_.import_contract.reset();
            builder.manifest.requires_.export_contract = 1;
        }
        builder.write(starter_ / std::string(file));
    }
    // Follows the starter table, so a new row there gets its package here, though the tests with
    // fixed counts and names would need a change.
    void put_all() {
        for (const auto& row : starter_table())
            put(row.package_file, std::string(row.module_id), std::string(row.provides));
    }
    // Reads the registry itself, so it also counts packages that were cached but never activated.
    std::size_t cached_versions() {
        auto db = manager_->lock_module_registry();
        return modules::list_version_entries(*db).value().size();
    }

    storage::testing::TempFolder dir_;
    fs::path starter_ = dir_ / "starter";
    modules::testing::TrustFixture trust_;
    std::unique_ptr<modules::ModuleManager> manager_;
};

// Starting from an empty registry, both revisions are 0 and there is no previous set. The packages
// come from the starter folder, so they are listed as reused and nothing has to be downloaded.
TEST_F(StarterModules, PlansEveryStarterInModuleIdOrder) {
    put_all();
    auto plan = plan_starter_modules(starter_, *manager_);
    ASSERT_TRUE(plan) << plan.error().to_text();
    ASSERT_TRUE(*plan);
    EXPECT_EQ((*plan)->base_revision, 0u);
    EXPECT_EQ((*plan)->catalog_revision, 0u);
    EXPECT_TRUE((*plan)->previous.empty());
    EXPECT_TRUE((*plan)->downloads.empty());
    EXPECT_EQ((*plan)->download_bytes, 0u);
    std::vector<std::string> reused;
    for (const auto& ref : (*plan)->reused) {
        reused.push_back(ref.id);
        // Each reused package must also be in the set to activate, under its own id.
        EXPECT_EQ((*plan)->next.at(ref.id), ref);
    }
    EXPECT_EQ(reused, (std::vector<std::string>{"xq.fenowl.converter", "xq.fenowl.export.mdict",
                                                "xq.fenowl.import.dsl", "xq.fenowl.import.mdx",
                                                "xq.fenowl.reader"}));
    EXPECT_EQ((*plan)->next.size(), 5u);
    EXPECT_EQ(cached_versions(), 5u);
}

// Without the reader the plan fails and even the two valid importers are not cached. With it,
// three packages are enough; the converter and the exporter may be missing.
TEST_F(StarterModules, OptionalPackagesMayBeMissingRequiredOnesMayNot) {
    put("dsl.wmmod", "xq.fenowl.import.dsl", "import.dsl");
    put("mdx.wmmod", "xq.fenowl.import.mdx", "import.mdx");
    auto failed = plan_starter_modules(starter_, *manager_);
    ASSERT_FALSE(failed);  // no reader: the installer's own failure, nothing installed
    EXPECT_NE(failed.error().code, code::starter_module_mismatch);
    EXPECT_EQ(cached_versions(), 0u);

    put("reader.wmmod", "xq.fenowl.reader", "panel.reader");
    auto plan = plan_starter_modules(starter_, *manager_);
    ASSERT_TRUE(plan) << plan.error().to_text();
    ASSERT_TRUE(*plan);
    EXPECT_EQ((*plan)->next.size(), 3u);
}

// In both cases the file name and the signature are in order, and just one thing differs from the
// table row: the module id in the first case, the provided entry in the second.
TEST_F(StarterModules, APackageThatIsNotItsStarterFails) {
    struct Case {
        const char* name;
        std::string id;
        std::string provides;
    };
    const Case cases[] = {
        {"another module id", "xq.fenowl.import.mdx", "import.dsl"},
        {"another entry", "xq.fenowl.import.dsl", "import.mdx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Writes the full set again, so that only the package replaced on the next line is wrong.
        put_all();
        put("dsl.wmmod", c.id, c.provides);
        auto plan = plan_starter_modules(starter_, *manager_);
        ASSERT_FALSE(plan);
        EXPECT_EQ(plan.error().code, code::starter_module_mismatch);
        EXPECT_EQ(plan.error().message, "Пакет не соответствует стартовому модулю");
    }
    // The reader, handled first, stays cached.
    auto db = manager_->lock_module_registry();
    const auto versions = modules::list_version_entries(*db).value();
    EXPECT_TRUE(std::ranges::any_of(
        versions, [](const auto& v) { return v.module_ref.id == "xq.fenowl.reader"; }));
}

// An empty plan is a success, not an error: the outer result holds, and the optional inside it has
// no value.
TEST_F(StarterModules, AnActiveSetMeansNothingToPlan) {
    put_all();
    auto plan = plan_starter_modules(starter_, *manager_);
    ASSERT_TRUE(plan && *plan);
    {
        // The inner scope gives the registry back before the next planning call, which works on
        // the same manager.
        auto db = manager_->lock_module_registry();
        ASSERT_TRUE(modules::insert_module_operation(*db, "op", **plan));
        ASSERT_TRUE(modules::commit_activation(*db, "op", **plan));
    }
    // With the packages gone, the second call can succeed only if it finds the active set without
    // needing them.
    fs::remove_all(starter_);
    auto again = plan_starter_modules(starter_, *manager_);
    ASSERT_TRUE(again) << again.error().to_text();
    EXPECT_FALSE(*again);
}

}  // namespace
}  // namespace wordmere::sources
