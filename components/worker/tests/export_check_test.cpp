// Exporter runs through the test worker's exporter, the check of their output, and choosing the
// export module.

#include <gtest/gtest.h>

#include "wordmere/model/codes/worker.hpp"
#include "wordmere/worker/export_check.hpp"
#include "worker_fixture.hpp"

namespace wordmere::worker {
namespace {

using namespace test;
using contracts::wire::NativePathV1;

// Turns a test module's manifest into an exporter's: it provides only the export capability, the
// import contract is cleared and export contract 1 is required. It edits the manifest in place, so
// another edit can call it first and then change more, as the older exporter below does with its
// version.
void make_exporter(contracts::ModuleManifestV1& m) {
    m.module_id = "xq.test.exporter";
    m.provides = {std::string(kExportCapability)};
    m.requires_.import_contract.reset();
    m.requires_.export_contract = 1;
}

// Only the output folder differs between callers. The digest has 64 characters, the length of a
// SHA-256 in hex.
ExportStartBody body_for(const std::filesystem::path& output) {
    ExportStartBody body;
    body.package = NativePathV1::from_path("/nonexistent/package");
    body.dictionary_id = "d";
    body.dictionary_version = "1";
    body.content_sha256 = std::string(64, 'c');
    body.output = NativePathV1::from_path(output);
    return body;
}

// The module is a local, so it lives until the run has returned and is gone when the caller looks
// at the result. The default token is never cancelled.
Result<ExportResultV1> export_with(const char* scenario, const std::filesystem::path& output,
                                   CancelToken cancel = {}) {
    TestModule module(scenario, {}, make_exporter);
    return run_module_export(module.launch(quick_limits()), body_for(output), cancel);
}

TEST(ModuleExport, AcceptsAWellFormedPair) {
    TempDir out;
    auto result = export_with("export", out.path());
    ASSERT_TRUE(result.has_value()) << result.error().to_text();
    EXPECT_EQ(result->mdx.path, "dictionary.mdx");
    EXPECT_EQ(result->mdd.ordinal, "2");
    // The same output read again, now with a cancelled token: the cancellation, not a bad pair.
    CancelToken cancel;
    cancel.cancel();
    EXPECT_EQ(check_export_output(out.path(), *result, cancel).error().code,
              model::code::cancelled);
    // Only the copy is changed, so the files on disk still match the first result. The replacement
    // digest keeps the length of 64, which leaves the comparison with the file's real hash as the
    // thing that fails.
    auto tampered = *result;
    tampered.mdd.sha256 = std::string(64, '0');
    EXPECT_EQ(check_export_output(out.path(), tampered, CancelToken{}).error().code,
              model::code::worker_outbox_hash);
}

TEST(ModuleExport, RefusesEveryFlawOfThePair) {
    struct Case {
        const char* scenario;
        bool passes;
    };
    const Case cases[] = {
        {"export_third_file", false}, {"export_swapped", false}, {"export_odd_header", false},
        {"export_short_root", false}, {"export_no_css", false},  {"export_css_case", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        // Each case needs its own folder, because an export refuses one that already holds files.
        TempDir out;
        auto result = export_with(c.scenario, out.path());
        if (c.passes) {
            EXPECT_TRUE(result.has_value()) << result.error().to_text();
            continue;
        }
        ASSERT_FALSE(result.has_value());
        // The five failing scenarios share one text, so a caller cannot tell from it which flaw
        // was found.
        EXPECT_EQ(result.error().to_text(),
                  "export_result_invalid: Экспортёр не подготовил пару MDX/MDD");
    }
}

TEST(ModuleExport, NeedsAnEmptyFolderBeforeTheWorkerStarts) {
    TempDir base;
    std::filesystem::create_directories(base / "empty");
    std::filesystem::create_directories(base / "used");
    write_file(base / "used/old.txt", "x");
    std::filesystem::create_symlink(base / "empty", base / "link");
    write_file(base / "file", "x");
    // One path for each refusal: relative, not empty, a symlink, and a regular file. The link
    // leads to an empty folder, so it is refused for being a link and not for its contents.
    const std::filesystem::path refused[] = {"relative/out", base / "used", base / "link",
                                             base / "file"};
    TestModule module("export", {{"WORDMERE_TEST_ARGS_FILE", (base / "args").string()}},
                      make_exporter);
    for (const auto& output : refused) {
        SCOPED_TRACE(output.string());
        auto r = run_module_export(module.launch(quick_limits()), body_for(output), CancelToken{});
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().to_text(), "export_output_invalid: Нужна пустая папка задачи экспорта");
    }
    // The args file would show that a worker had run. Its absence after four attempts proves that
    // the folder is checked before launch.
    EXPECT_FALSE(std::filesystem::exists(base / "args"));
}

TEST(ModuleExport, ChoosesTheActiveOrThePinnedExporter) {
    TestModule active("export", {}, make_exporter);
    TestModule older("export", {}, [](auto& m) {
        make_exporter(m);
        m.version = contracts::Version::parse("1.0.0").value();
    });
    TestModule importer("import");
    FakeModules modules;
    modules.add(importer);
    // The older exporter is registered as not active, so a choice without a binding must pass over
    // it, and over the importer, to reach the module added last.
    modules.add(older, false);
    modules.add(active);
    auto chosen = resolve_export_module(modules, std::nullopt);
    ASSERT_TRUE(chosen.has_value()) << chosen.error().to_text();
    EXPECT_EQ(chosen->binding.module_ref, active.ref());
    EXPECT_EQ(chosen->folder, active.folder());

    auto pinned = resolve_export_module(modules, ExportBinding{active.ref(), 1, 1});
    ASSERT_TRUE(pinned.has_value());
    EXPECT_EQ(pinned->binding.module_ref, active.ref());
    // The same module is pinned, but with contract 2 where its manifest has 1. The answer is a
    // missing capability, not a fallback to the active exporter.
    EXPECT_EQ(resolve_export_module(modules, ExportBinding{active.ref(), 1, 2}).error().to_text(),
              "capability_unavailable: Нужен совместимый модуль экспорта MDX/MDD");
}

}  // namespace
}  // namespace wordmere::worker
