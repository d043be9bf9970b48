// Probes of importer and exporter modules through the test worker: the canaries, the checks
// before any worker starts, and abandoning a probe.

#include <gtest/gtest.h>

#include "wordmere/model/codes/worker.hpp"
#include "wordmere/worker/export_check.hpp"
#include "wordmere/worker/probe.hpp"
#include "worker_fixture.hpp"

namespace wordmere::worker {
namespace {

using namespace test;
using Env = std::map<std::string, std::string>;

// What the canary import has to yield. RESOURCE is a placeholder that CanaryModule replaces with a
// real digest, and the two entries are why the tests that compare a finished import set
// WORDMERE_TEST_ENTRIES to 2.
constexpr const char* kDescription =
    R"({"source":"payload/probe/sample.dsl","entries":2,"headwords":["слово1","слово2"],)"
    R"("texts":["значение 2"],"resources":{"img/1.png":"RESOURCE"}})";

// Lists the description and the sample in the manifest. The sizes and digests are filler that does
// not match the files written later, and the canary is still expected to pass with them. The order
// counts: a test below removes payload/probe.json by its position.
void with_canary(contracts::ModuleManifestV1& m) {
    m.files.push_back({"payload/probe.json", 10, std::string(64, 'a'), false});
    m.files.push_back({"payload/probe/sample.dsl", 10, std::string(64, 'a'), false});
}

// An importer module whose package carries the canary description given.
struct CanaryModule {
    TestModule module;
    // The manifest gets its two extra files while the module is being built; the files themselves
    // are written afterwards, because the folder exists only then. The description is taken by
    // value so that the placeholder can be replaced in this copy.
    explicit CanaryModule(Env env = {}, std::string description = kDescription,
                          const char* scenario = "import")
        : module(scenario, std::move(env), with_canary) {
        std::filesystem::create_directories(module.folder() / "payload/probe");
        write_file(module.folder() / "payload/probe/sample.dsl", "слово1\n слово2\n");
        // Only the first placeholder is replaced, and 8 is its length. A description without one,
        // such as the broken ones below, is written just as given.
        const auto pos = description.find("RESOURCE");
        if (pos != std::string::npos) description.replace(pos, 8, sha256_hex("resource 1"));
        write_file(module.folder() / "payload/probe.json", description);
    }
    // Builds a new value on each call, so a test may alter the manifest it gets without touching
    // the module.
    InstalledModuleVersion version() const {
        return {module.manifest(), module.ref(), module.folder()};
    }
};

TEST(Probe, AnImporterReproducesItsCanary) {
    // Only the entry count is set; the scenario's single default resource already matches the
    // description.
    CanaryModule canary(Env{{"WORDMERE_TEST_ENTRIES", "2"}});
    auto result = probe_worker_module(canary.version());
    ASSERT_TRUE(result.has_value()) << result.error().to_text();
    EXPECT_EQ(result->reported_ref, canary.module.ref());
    EXPECT_EQ(result->confirmed_capabilities, canary.module.manifest().provides);
}

TEST(Probe, AnExtraResourceFailsWithWhatWasSeen) {
    // The entries match and the expected resource is there as well, so the probe has to fail on
    // the surplus alone: two resources seen against one expected.
    CanaryModule canary(Env{{"WORDMERE_TEST_ENTRIES", "2"}, {"WORDMERE_TEST_RESOURCES", "2"}});
    auto result = probe_worker_module(canary.version());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().to_text(),
              "worker_canary_failed: Worker не воспроизвёл эталонные статьи и ресурсы");
    const auto& details = result.error().details.value();
    EXPECT_EQ(details["resources"].size(), 2u);
    EXPECT_EQ(details["expected_resources"].size(), 1u);
}

TEST(Probe, TheDescriptionIsCheckedBeforeAnyWorker) {
    TempDir out;
    // A started worker would write its arguments to this file. It lies outside every module and is
    // shared by all the cases, so one look at the end covers them all.
    const std::map<std::string, std::string> env = {
        {"WORDMERE_TEST_ARGS_FILE", (out / "args").string()}};
    struct Case {
        const char* name;
        std::string description;
        std::string_view code;
        const char* message;
    };
    // Each description breaks one rule: 1048577 bytes is 1 MiB plus one, zero entries is out of
    // range, and other.dsl is not among the files with_canary lists. The last one lacks most
    // fields, so it fails as invalid data and not as a canary failure.
    const Case cases[] = {
        {"too large", std::string(1048577, ' '), model::code::worker_canary_failed,
         "Описание canary слишком велико"},
        {"out of bounds",
         R"({"source":"payload/probe/sample.dsl","entries":0,"headwords":["a"],"texts":["b"],"resources":{}})",
         model::code::worker_canary_failed, "Описание canary превысило пределы"},
        {"unlisted source",
         R"({"source":"payload/probe/other.dsl","entries":1,"headwords":["a"],"texts":["b"],"resources":{}})",
         model::code::worker_canary_failed, "Источник canary не объявлен в пакете"},
        {"not a description", R"({"source":"x"})", model::code::invalid_data,
         "Некорректные данные пакета или API"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CanaryModule canary(env, c.description);
        auto result = probe_worker_module(canary.version());
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().code, c.code);
        EXPECT_EQ(result.error().message, c.message);
    }
    CanaryModule panel(env);
    auto version = panel.version();
    version.manifest.kind = contracts::ModuleKind::ui;
    EXPECT_EQ(probe_worker_module(version).error().to_text(),
              "worker_kind_invalid: Нужен worker probe");
    // Taken afresh, so that the kind changed above does not carry over and hide the missing
    // description.
    version = panel.version();
    // Position 1 holds as long as the test module lists exactly one file ahead of those from
    // with_canary. The file itself stays on disk; only its listing goes.
    version.manifest.files.erase(version.manifest.files.begin() + 1);  // payload/probe.json
    EXPECT_EQ(probe_worker_module(version).error().code, model::code::worker_canary_missing);
    EXPECT_FALSE(std::filesystem::exists(out / "args"));
}

TEST(Probe, AnExporterFindsTheCanaryArticle) {
    // Turns the test module into an exporter by replacing what it provides, so the import
    // capability goes and the probe takes the export path.
    const auto exporter = [](contracts::ModuleManifestV1& m) {
        m.provides = {std::string(kExportCapability)};
        m.requires_.export_contract = 1;
    };
    // Its package's probe.json, if any, is not read: this one would not even parse.
    TestModule good("export", {}, exporter);
    write_file(good.folder() / "payload/probe.json", "not json");
    auto passed = probe_worker_module({good.manifest(), good.ref(), good.folder()});
    ASSERT_TRUE(passed.has_value()) << passed.error().to_text();

    // Only the scenario differs from the module that passed, so the failure comes from comparing
    // the exported content.
    TestModule changed("export_changed", {}, exporter);
    auto failed = probe_worker_module({changed.manifest(), changed.ref(), changed.folder()});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().to_text(),
              "worker_canary_failed: Экспортёр изменил содержание canary");
}

TEST(Probe, ACanaryHasAWallClockLimit) {
    // Beats every 50 ms for 20 seconds keep the heartbeat limit satisfied, which leaves the 500 ms
    // limit below as the one that can end the run.
    CanaryModule canary(Env{{"WORDMERE_TEST_BEAT_MS", "50"}, {"WORDMERE_TEST_RUN_MS", "20000"}},
                        kDescription, "heartbeats");
    ProbeOptions options;
    options.canary_time_limit = 500ms;
    auto result = probe_worker_module(canary.version(), options);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().to_text(),
              "worker_canary_failed: Canary не уложился в отведённое время");
}

TEST(Probe, DroppingAProbeStopsItsWorkerAndRemovesItsFolder) {
    TempDir out;
    UnconfinedWorkers unconfined;  // the worker tells its pid and folder in `out`
    CanaryModule canary(Env{{"WORDMERE_TEST_SELF_FILE", (out / "self").string()}}, kDescription,
                        "ignore_cancel");
    auto probe = WorkerProbe::start(canary.version());
    ASSERT_TRUE(probe.has_value()) << probe.error().to_text();
    // Waits up to 500 times 10 ms, about five seconds, for the worker to report itself. Dropping
    // the probe earlier could leave no pid or folder to check; if the file never comes, the
    // newline check below fails the test.
    for (int i = 0; i < 500 && !std::filesystem::exists(out / "self"); ++i)
        std::this_thread::sleep_for(10ms);
    probe->reset();  // abandoned while the worker runs
    // Can be read after the drop because it lies in the test's own folder and not in the job
    // folder that goes with the probe.
    const auto self = read_file(out / "self");
    // The worker writes its process name, a newline and then its working folder.
    const auto newline = self.find('\n');
    ASSERT_NE(newline, std::string::npos);
    const std::filesystem::path cwd = self.substr(newline + 1);
    EXPECT_TRUE(process_gone(self.substr(0, newline)));
    // The worker ran in the outbox of the canary's job folder; both are gone.
    EXPECT_FALSE(std::filesystem::exists(cwd.parent_path()));
}

}  // namespace
}  // namespace wordmere::worker
