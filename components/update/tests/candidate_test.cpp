#include "wordmere/update/candidate.hpp"

#include <gtest/gtest.h>

#include "modules_test_support.hpp"
#include "update_test_support.hpp"
#include "wordmere/model/codes/update.hpp"

namespace wordmere::update {
namespace {

namespace code = model::code;
using json::Value;
using testing::descriptor_value;

CoreUpdateRuntime runtime_at(const std::string& version) {
    CoreUpdateRuntime r;
    r.capabilities = testing::caps(version);
    return r;
}

CoreReleaseDescriptor candidate(const std::function<void(Value&)>& mutate = {}) {
    Value d = descriptor_value("0.5.0");
    if (mutate) mutate(d);
    return CoreReleaseDescriptor::read(testing::text_of(d)).value();
}

// An active module stored with its manifest; `host_api` "^2" makes it incompatible.
void add_module(modules::ActiveSetSnapshot& set, const std::string& id, char hash,
                const std::string& host_api = "^1", bool stored = true) {
    auto m = modules::testing::worker_manifest(id, "1.0.0");
    m.requires_.host_api = host_api;
    const auto e = modules::testing::entry_of(m, hash);
    set.active[id] = e.module_ref;
    if (stored) set.versions.push_back(e);
}

TEST(Candidate, ChecksInTheirOrder) {
    const auto running = runtime_at("0.4.20");
    modules::ActiveSetSnapshot empty;
    struct Case {
        const char* name;
        CoreReleaseDescriptor descriptor;
        std::string version;
        std::string_view code;
    };
    const std::vector<Case> cases = {
        {"newer", candidate(), "0.4.20", {}},
        {"equal version", candidate(), "0.5.0", code::core_version_mismatch},
        {"newer running version", candidate(), "0.6.0", code::core_version_mismatch},
        {"pre-release of the same version runs", candidate(), "0.5.0-rc.1", {}},
        {"another target", candidate([](Value& d) {
             d["target"] = "aarch64-apple-darwin";
             d["capabilities"]["target"] = "aarch64-apple-darwin";
         }),
         "0.4.20", code::core_version_mismatch},
        {"schemas 3..5", candidate([](Value& d) {
             d["schemas"] = {{"min", 3}, {"max", 5}};
         }),
         "0.4.20", code::core_schema_incompatible},
        {"schemas 2..2",
         candidate([](Value& d) {
             d["schemas"] = {{"min", 2}, {"max", 2}};
         }),
         "0.4.20",
         {}},
        {"no updater wins over bad schemas", candidate([](Value& d) {
             d.erase("updater");
             d["schemas"] = {{"min", 3}, {"max", 5}};
         }),
         "0.4.20", code::core_updater_missing},
    };
    for (const auto& c : cases) {
        const auto got = check_core_candidate(c.descriptor, runtime_at(c.version), empty);
        if (c.code.empty()) {
            EXPECT_TRUE(got) << c.name << ": " << got.error().to_text();
        } else {
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(got.error().code, c.code) << c.name;
        }
    }
    // Schemas below 2 are refused too; {0,1} cannot pass validation, so it is judged here alone.
    auto low = candidate();
    low.schemas = {1, 1};
    EXPECT_EQ(check_core_candidate(low, running, empty).error().code,
              code::core_schema_incompatible);
}

TEST(Candidate, ActiveModules) {
    const auto running = runtime_at("0.4.20");
    {
        modules::ActiveSetSnapshot set;
        add_module(set, "xq.fenowl.import.dsl", 'a', "^2");
        add_module(set, "xq.fenowl.reader", 'b', "^2");
        add_module(set, "xq.fenowl.zzz", 'c');
        const auto got = check_core_candidate(candidate(), running, set);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().code, code::core_modules_incompatible);
        EXPECT_EQ(got.error().message,
                  "Сначала обновите или явно отключите несовместимые модули: "
                  "xq.fenowl.import.dsl, xq.fenowl.reader");
    }
    {
        // The first is incompatible, the second is not stored: the missing one decides.
        modules::ActiveSetSnapshot set;
        add_module(set, "xq.a", 'a', "^2");
        add_module(set, "xq.b", 'b', "^1", false);
        add_module(set, "xq.c", 'c');
        const auto got = check_core_candidate(candidate(), running, set);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().code, code::core_module_missing);
    }
    {
        // A stored version under another digest is not the active one.
        modules::ActiveSetSnapshot set;
        add_module(set, "xq.a", 'a');
        set.versions.front().module_ref.archive_sha256 = std::string(64, 'e');
        EXPECT_EQ(check_core_candidate(candidate(), running, set).error().code,
                  code::core_module_missing);
    }
}

class FakeLibrary : public LibraryAccess {
  public:
    std::uint64_t running = 0;
    std::vector<records::JobSnapshot> jobs;
    std::vector<std::optional<std::string>> pages_asked;
    std::uint64_t core_job_count() const override { return running; }
    Result<std::vector<records::JobSnapshot>> list_jobs_page(std::optional<std::string> after,
                                                             std::uint32_t limit) override {
        pages_asked.push_back(after);
        std::vector<records::JobSnapshot> page;
        for (const auto& j : jobs) {
            if (after && j.job_id <= *after) continue;
            if (page.size() == limit) break;
            page.push_back(j);
        }
        return page;
    }
    Result<void> ensure_no_active_jobs() override { return {}; }
    void resume_writes() override {}
};

TEST(UnfinishedJobs, CountedPageByPage) {
    auto library = std::make_shared<FakeLibrary>();
    library->running = 2;
    for (int i = 0; i < 100; ++i) {
        records::JobSnapshot j;
        char id[8];
        std::snprintf(id, sizeof id, "j%03d", i);
        j.job_id = id;
        // Every tenth job still runs, some of them in the late index stages.
        j.stage = i % 10 == 0  ? (i % 20 == 0 ? records::JobStage::indexing_fts
                                              : records::JobStage::active_fts_pending)
                  : i % 3 == 0 ? records::JobStage::failed
                               : records::JobStage::ready;
        library->jobs.push_back(j);
    }
    auto runtime = runtime_at("0.4.20");
    runtime.library = [library] { return library; };
    const auto count = count_unfinished_jobs(runtime);
    ASSERT_TRUE(count);
    EXPECT_EQ(*count, 12u);
    // Exactly one full page makes a second, empty one be read after its last id.
    ASSERT_EQ(library->pages_asked.size(), 2u);
    EXPECT_EQ(library->pages_asked[0], std::nullopt);
    EXPECT_EQ(library->pages_asked[1], "j099");

    runtime.library = [] { return std::shared_ptr<LibraryAccess>(); };
    EXPECT_EQ(count_unfinished_jobs(runtime).error().code, code::core_profile_closed);
}

class FakeOperations : public ModuleOperationWatch {
  public:
    bool running = false;
    bool any_module_operation_running() override { return running; }
};

TEST(ModuleOperations, ARunningOperationRefusesAndAGoneServicePasses) {
    auto ops = std::make_shared<FakeOperations>();
    auto runtime = runtime_at("0.4.20");
    EXPECT_TRUE(ensure_no_module_operation(runtime));
    std::weak_ptr<FakeOperations> weak = ops;
    runtime.module_operations = [weak] { return weak.lock(); };
    EXPECT_TRUE(ensure_no_module_operation(runtime));
    ops->running = true;
    EXPECT_EQ(ensure_no_module_operation(runtime).error().code, code::module_operation_active);
    ops.reset();
    EXPECT_TRUE(ensure_no_module_operation(runtime));
}

}  // namespace
}  // namespace wordmere::update
