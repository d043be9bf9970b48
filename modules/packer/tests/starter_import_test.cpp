// The starter packages run through the Core's worker runtime: each verified, unpacked as an
// installed version, and its worker launched on the canary its own package ships (the importers)
// or probed as the module installer probes it (the exporter, on a dictionary the Core builds).

#include <gtest/gtest.h>

#include "fake_host.hpp"
#include "wordmere/base/base64.hpp"
#include "wordmere/base/random.hpp"
#include "wordmere/contracts/capabilities.hpp"
#include "wordmere/modules/extract.hpp"
#include "wordmere/modules/package.hpp"
#include "wordmere/worker/launch.hpp"
#include "wordmere/worker/probe.hpp"

namespace wordmere::packer {
namespace {

namespace fs = std::filesystem;

// Takes both importers through the steps of an installed module: verify, unpack, launch, import.
// What the worker reports and what the host collected are checked separately, so a wrong count on
// either side shows.
TEST(StarterImport, EachStarterImportsItsCanaryThroughTheWorkerRuntime) {
    if (!WORDMERE_STARTER_SIGNED) GTEST_SKIP() << "this build leaves its starters unsigned";
    auto state =
        modules::TrustState::from_root_key(*base::base64_decode(WORDMERE_TEST_TRUST_ROOT_KEY))
            .value();
    // Has to precede the package checks, which rely on the release keys this document adds to
    // `state`.
    ASSERT_TRUE(modules::verify_trust_document(
        state, *base::base64_decode_to_string(WORDMERE_TEST_TRUST_DOCUMENT),
        *base::base64_decode_to_string(WORDMERE_TEST_TRUST_SIGNATURE)));
    const auto caps = *contracts::CoreCapabilities::make("0.4.20", contracts::kCoreTarget);
    const fs::path root = fs::temp_directory_path() / ("starter-import-" + *base::new_uuid_v4());
    struct Starter {
        const char* file;
        const char* source;
        std::vector<std::string> attachments;
        const char* headword;
        std::size_t resources;
    };
    // Each row names the canary, its companion files, one headword that must turn up and the
    // expected number of resources. The DSL canary stands alone and has none; the MDX canary
    // brings an .mdd file and expects one.
    const Starter starters[] = {
        {"dsl.wmmod", "payload/probe/canary.dsl", {}, "проверка", 0},
        {"mdx.wmmod", "payload/probe/canary.mdx", {"payload/probe/canary.mdd"}, "alias", 1},
    };
    for (const Starter& s : starters) {
        SCOPED_TRACE(s.file);
        auto verified =
            modules::verify_module_package(fs::path(WORDMERE_STARTER_DIR) / s.file, state, caps);
        ASSERT_TRUE(verified.has_value()) << verified.error().to_text();
        // The verified package is moved from here, so everything below reads the manifest from
        // `extracted`.
        auto extracted = modules::extract_module_package(std::move(*verified), root / "versions");
        ASSERT_TRUE(extracted.has_value()) << extracted.error().to_text();
        // Reference, folder and manifest all come from the same extraction, so the worker runs
        // from the unpacked files and not from the archive.
        worker::WorkerLaunch launch;
        launch.module_ref = extracted->module_ref;
        launch.module_root = extracted->folder;
        launch.manifest = extracted->manifest;
        launch.entrypoint = extracted->manifest.entrypoint;
        records::StoredSource source;
        // Paths in the table are relative to the package; joined to the unpacked folder they point
        // at the canary that came with this very module.
        source.main = extracted->folder / s.source;
        for (const auto& a : s.attachments)
            source.attachments.push_back(extracted->folder / a);
        // A folder of its own per starter, for example "job-dsl.wmmod/scratch", keeps the second
        // import away from files of the first.
        source.scratch_dir = root / ("job-" + std::string(s.file)) / "scratch";
        // Fresh for each starter; a shared collector would reach four entries on the second round
        // and break the count of two.
        worker_kit::testing::Collected got;
        model::CancelToken cancel;
        auto summary = worker::run_import_worker(launch, source, {}, got, cancel);
        ASSERT_TRUE(summary.has_value()) << summary.error().to_text();
        EXPECT_EQ(summary->entries, 2u);
        EXPECT_EQ(summary->resources, s.resources);
        ASSERT_EQ(got.entries.size(), 2u);
        // The headword may sit in either entry and among several spellings, so all of them are
        // searched. One Cyrillic headword also shows that non-Latin text comes through unchanged.
        bool found = false;
        for (const auto& e : got.entries)
            for (const auto& h : e.headwords)
                found = found || h.text == s.headword;
        EXPECT_TRUE(found);
        EXPECT_EQ(got.resources.size(), s.resources);
    }
    fs::remove_all(root);
}

// The exporter gets no source from this test: the probe needs just the manifest, the module
// reference and the unpacked folder.
TEST(StarterImport, TheExporterPassesTheCoresExportProbe) {
    if (!WORDMERE_STARTER_SIGNED) GTEST_SKIP() << "this build leaves its starters unsigned";
    auto state =
        modules::TrustState::from_root_key(*base::base64_decode(WORDMERE_TEST_TRUST_ROOT_KEY))
            .value();
    ASSERT_TRUE(modules::verify_trust_document(
        state, *base::base64_decode_to_string(WORDMERE_TEST_TRUST_DOCUMENT),
        *base::base64_decode_to_string(WORDMERE_TEST_TRUST_SIGNATURE)));
    const auto caps = *contracts::CoreCapabilities::make("0.4.20", contracts::kCoreTarget);
    const fs::path root = fs::temp_directory_path() / ("starter-export-" + *base::new_uuid_v4());
    auto verified = modules::verify_module_package(
        fs::path(WORDMERE_STARTER_DIR) / "export-mdict.wmmod", state, caps);
    ASSERT_TRUE(verified.has_value()) << verified.error().to_text();
    auto extracted = modules::extract_module_package(std::move(*verified), root / "versions");
    ASSERT_TRUE(extracted.has_value()) << extracted.error().to_text();
    EXPECT_EQ(extracted->manifest.module_id, "xq.fenowl.export.mdict");
    auto probe =
        worker::WorkerProbe::start({extracted->manifest, extracted->module_ref, extracted->folder});
    ASSERT_TRUE(probe.has_value()) << probe.error().to_text();
    // Waits for the worker's report, so the checks and the removal of its folder come after the
    // probe has finished.
    auto report = (*probe)->wait();
    ASSERT_TRUE(report.has_value()) << report.error().to_text();
    // The worker has to name the same module reference that the extraction gave, which ties the
    // report to this package.
    EXPECT_EQ(report->reported_ref, extracted->module_ref);
    // Compares the whole list: an extra confirmed capability fails just as a missing one does.
    EXPECT_EQ(report->confirmed_capabilities, std::vector<std::string>{"export.mdict"});
    fs::remove_all(root);
}

}  // namespace
}  // namespace wordmere::packer
