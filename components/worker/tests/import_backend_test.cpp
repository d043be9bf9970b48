// The import back-end over a registry of test modules: choosing the importer, pinning and
// checking a job's module, archive inspection and the import itself.

#include <gtest/gtest.h>

#include "wordmere/model/codes/worker.hpp"
#include "wordmere/worker/import_backend.hpp"
#include "worker_fixture.hpp"

namespace wordmere::worker {
namespace {

using namespace test;
using library::ImportBinding;
using library::LegacyBuiltinBinding;
using library::ModuleBinding;

// The registry is declared before the back-end because members are initialised in that order and
// the back-end is built from it. The pointer is shared, so modules added later are seen by the
// back-end too.
struct Registry {
    std::shared_ptr<FakeModules> modules = std::make_shared<FakeModules>();
    ModuleImportBackend backend{modules};
};

// Contract 1 is the one the tests expect to be accepted; passing 2 makes a binding to the same
// module that does not fit.
ModuleBinding binding_of(const TestModule& m, std::uint32_t contract = 1) {
    return ModuleBinding{m.ref(), 1, contract};
}

TEST(ImportBackend, ThePinnedImporterIsTheActiveWorkerWithTheSmallestId) {
    TestModule later("import", {}, [](auto& m) {
        m.module_id = "xq.test.zeta";
        m.source_filters = {contracts::SourceFilter{"Zeta", {"zd"}, true}};
    });
    TestModule first("import", {}, [](auto& m) {
        m.module_id = "xq.test.alpha";
        m.source_filters = {contracts::SourceFilter{"Alpha", {"ad"}, true}};
    });
    // This id sorts before the other two, so only its ui kind keeps it from being chosen.
    TestModule panel("import", {}, [](auto& m) {
        m.module_id = "xq.test.aaa";
        m.kind = contracts::ModuleKind::ui;
    });
    Registry r;
    // The worker with the larger id is added first, so the expected choice cannot come from the
    // order of registration.
    r.modules->add(later);
    r.modules->add(panel);
    r.modules->add(first);
    auto binding = r.backend.resolve_importer("import.dsl");
    ASSERT_TRUE(binding.has_value()) << binding.error().to_text();
    EXPECT_EQ(*binding, ImportBinding(binding_of(first)));
    auto filters = r.backend.source_filters("import.dsl");
    ASSERT_TRUE(filters.has_value());
    // One filter, labelled Alpha: the list comes from the chosen importer alone and is not merged
    // with those of the other modules.
    ASSERT_EQ(filters->size(), 1u);
    EXPECT_EQ(filters->front().label, "Alpha");

    // None of the three modules is picked for this capability, so the answer is an error and not
    // some other importer.
    auto none = r.backend.resolve_importer("import.mdx");
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().to_text(),
              "capability_unavailable: Установите совместимый модуль импорта");
}

TEST(ImportBackend, ChecksABindingByItsKindContractAndInstalledVersion) {
    TestModule module("import");
    Registry r;
    r.modules->add(module);
    EXPECT_TRUE(r.backend.check_binding(binding_of(module)).has_value());
    EXPECT_EQ(r.backend.check_binding(LegacyBuiltinBinding::dsl()).error().code,
              model::code::legacy_importer_unavailable);
    EXPECT_EQ(r.backend.check_binding(binding_of(module, 2)).error().to_text(),
              "worker_protocol_incompatible: Несовместимый контракт worker");
    // A job pinned to a version that was replaced since gets the lookup's own failure.
    TestModule newer("import", {},
                     [](auto& m) { m.version = contracts::Version::parse("2.0.0").value(); });
    // The old module is not removed. Adding version 2.0.0 is enough to make the binding that
    // passed above stop resolving, because a binding names an exact version.
    r.modules->add(newer);
    EXPECT_EQ(r.backend.check_binding(binding_of(module)).error().code,
              model::code::module_version_unavailable);
}

TEST(ImportBackend, RunsTheImportThroughThePinnedWorker) {
    // The worker is told to produce 5 entries, and both the summary and the sink must show that
    // number, so none is lost or repeated on the way.
    TestModule module("import", {{"WORDMERE_TEST_ENTRIES", "5"}});
    Registry r;
    r.modules->add(module);
    JobFolder job;
    RecordingSink sink;
    auto summary = r.backend.run_import(binding_of(module), job.source(), ImportOptions{}, sink,
                                        CancelToken{});
    ASSERT_TRUE(summary.has_value()) << summary.error().to_text();
    EXPECT_EQ(summary->entries, 5u);
    EXPECT_EQ(sink.entries.size(), 5u);
    // The version was in use while the worker ran, and is free again.
    EXPECT_FALSE(r.modules->in_use->contains(module.ref()));

    EXPECT_EQ(r.backend
                  .run_import(LegacyBuiltinBinding::dsl(), job.source(), ImportOptions{}, sink,
                              CancelToken{})
                  .error()
                  .to_text(),
              "legacy_importer_unavailable: Точная legacy-реализация недоступна");
    // The code is the one check_binding gives for the same mismatch, but the text speaks of the
    // import contract, so the two messages are not interchangeable.
    EXPECT_EQ(
        r.backend
            .run_import(binding_of(module, 2), job.source(), ImportOptions{}, sink, CancelToken{})
            .error()
            .to_text(),
        "worker_protocol_incompatible: Несовместимый контракт импорта");
}

TEST(ImportBackend, AnArchiveMemberNeedsAnImporterThatInspects) {
    JobFolder job;
    const auto out = job.dir.path();
    TestModule plain("import", {{"WORDMERE_TEST_ARGS_FILE", (out / "args").string()}});
    Registry r;
    r.modules->add(plain);
    auto source = job.source();
    // The member is the only difference between this refused source and the one that runs further
    // down.
    source.archive_member = "inner.dsl";
    RecordingSink sink;
    auto refused =
        r.backend.run_import(binding_of(plain), source, ImportOptions{}, sink, CancelToken{});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().to_text(),
              "archive_selection_unavailable: Для выбора словаря обновите модуль импорта DSL");
    EXPECT_FALSE(std::filesystem::exists(out / "args"));  // no process was started

    // Without a member the same module runs; inspection answers no list without a process.
    EXPECT_TRUE(
        r.backend.run_import(binding_of(plain), job.source(), ImportOptions{}, sink, CancelToken{})
            .has_value());
    // The successful run may have left the args file behind. Without this removal the last check
    // for it could not show that inspection started nothing.
    std::filesystem::remove(out / "args");
    auto none =
        r.backend.inspect_archive(binding_of(plain), job.source(), ImportOptions{}, CancelToken{});
    ASSERT_TRUE(none.has_value());
    // Two layers: the call succeeded, and the optional inside is empty. A module that cannot
    // inspect is therefore not an error to the caller.
    EXPECT_EQ(*none, std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(out / "args"));
    // Contract 2 and the legacy binding, which run_import refuses with errors, also give an empty
    // list here. A caller cannot take this answer as proof that the binding is usable.
    EXPECT_EQ(
        r.backend
            .inspect_archive(binding_of(plain, 2), job.source(), ImportOptions{}, CancelToken{})
            .value(),
        std::nullopt);
    EXPECT_EQ(r.backend
                  .inspect_archive(LegacyBuiltinBinding::dsl(), job.source(), ImportOptions{},
                                   CancelToken{})
                  .value(),
              std::nullopt);
}

TEST(ImportBackend, InspectionListsTheArchiveThroughTheWorker) {
    TestModule module("import", {}, [](auto& m) {
        // Inspection has a capability of its own beside the import one. With it the worker is
        // really asked, where the plain importer above got an empty answer.
        m.provides = {"import.dsl", std::string(kArchiveInspectCapability)};
    });
    Registry r;
    r.modules->add(module);
    JobFolder job;
    // The scratch folder is created before the inspection starts.
    std::filesystem::create_directories(job.source().scratch_dir);
    auto list =
        r.backend.inspect_archive(binding_of(module), job.source(), ImportOptions{}, CancelToken{});
    ASSERT_TRUE(list.has_value()) << list.error().to_text();
    ASSERT_TRUE(list->has_value());
    // The first star opens the result and the second the optional. JSON arrays compare in order,
    // so the worker's order of names has to be kept.
    EXPECT_EQ(**list, nlohmann::json({"first.dsl", "second.dsl"}));
}

}  // namespace
}  // namespace wordmere::worker
