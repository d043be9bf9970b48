// Module exports end to end on the worker runtime, with the runtime's own test worker playing the
// exporter: the pair reaches the result folder, and a failed, hanging or stray-child worker ends
// the export with nothing left in the export folder and its error output kept.

#include <gtest/gtest.h>

#include "export_fixture.hpp"
#include "wordmere/contracts/capabilities.hpp"
#include "wordmere/exporter/module_export.hpp"
#include "wordmere/model/codes/worker.hpp"
#include "wordmere/worker/confinement.hpp"

namespace wordmere::exporter {
namespace {

using namespace testing;
namespace code = model::code;
using storage::testing::read_file;
using storage::testing::TempFolder;
using storage::testing::write_file;

// An installed exporter whose entrypoint starts the test worker in `scenario`.
class WorkerModule {
  public:
    explicit WorkerModule(const std::string& scenario, const fs::path& pidfile = {}) {
        manifest_.module_id = "xq.test.exporter";
        manifest_.version = contracts::Version::parse("1.0.0").value();
        manifest_.kind = contracts::ModuleKind::worker;
        manifest_.target = std::string(contracts::kCoreTarget);
        manifest_.requires_.host_api = "^1";
        manifest_.requires_.worker_protocol = 1;
        manifest_.requires_.export_contract = 1;
        manifest_.provides = {"export.mdict"};
        manifest_.entrypoint = "payload/worker";
        manifest_.files = {contracts::ModuleFile{"payload/worker", 4, std::string(64, 'a'), true}};
        manifest_.provenance.sdk = contracts::Version::parse("1.0.0").value();
        fs::create_directories(dir_ / "payload");
        std::string script = "#!/bin/sh\nexport WORDMERE_TEST_WORKER='" + scenario + "'\n";
        if (!pidfile.empty()) script += "export WORDMERE_TEST_PIDFILE='" + pidfile.string() + "'\n";
        // Inside the module folder, as a package installs it: a confined worker executes
        // nothing else (a hard link, or a copy across file systems).
        const fs::path program = dir_ / "payload/test_worker";
        std::error_code ec;
        fs::create_hard_link(WORDMERE_TEST_WORKER, program, ec);
        if (ec) fs::copy_file(WORDMERE_TEST_WORKER, program);
        script += "exec '" + program.string() + "' \"$@\"\n";
        write_file(dir_ / "payload/worker", script);
        fs::permissions(dir_ / "payload/worker", fs::perms::owner_all);
        write_file(dir_ / "module.json", manifest_.to_json_bytes());
    }

    ExporterModule launch() const {
        ExporterModule m{{manifest_.module_ref(std::string(64, 'b')),
                          dir_.path(),
                          manifest_,
                          manifest_.entrypoint,
                          {}},
                         {}};
        // Short limits: the time-outs and the cancel grace take a moment only.
        m.limits = {std::chrono::milliseconds(800), std::chrono::milliseconds(800),
                    std::chrono::milliseconds(200)};
        return m;
    }

  private:
    TempFolder dir_;
    contracts::ModuleManifestV1 manifest_;
};

class ModuleWorkerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(exports());
        PackageContent content;
        content.metadata.title = "Worker";
        content.entries = numbered_entries(2);
        package_ = write_package(dir_.path(), content);
    }
    fs::path exports() const { return dir_.path() / "exports"; }
    fs::path journal() const { return dir_.path() / "journal"; }

    Result<fs::path> run(const ExporterModule& exporter, const CancelToken& cancel = {}) {
        // The pair is checked by existence only: the MDX reader's check is the runtime's.
        auto workers = runtime_export_workers([this](const fs::path& output, const ExportResultV1&,
                                                     const CancelToken&) -> Result<void> {
            ++checks_;
            if (!fs::exists(output / "dictionary.mdx") || !fs::exists(output / "dictionary.mdd")) {
                return model::fail(code::export_result_invalid,
                                   "Экспортёр не подготовил пару MDX/MDD");
            }
            return {};
        });
        NamedExport request{package_,     {"Worker", "dict", "v1", std::string(64, 'c')},
                            &exporter,    exports(),
                            std::nullopt, journal()};
        return run_named_export(request, cancel, {}, module_export_run(workers));
    }

    TempFolder dir_;
    fs::path package_;
    int checks_ = 0;
};

TEST_F(ModuleWorkerTest, TheWorkersPairBecomesTheResult) {
    WorkerModule module("export");
    auto result = run(module.launch());
    ASSERT_TRUE(result) << result.error().to_text();
    EXPECT_EQ(checks_, 1);
    EXPECT_EQ(names_in(*result), (std::vector<std::string>{"Worker.mdd", "Worker.mdx"}));
    EXPECT_EQ(names_in(exports()), std::vector<std::string>{"Worker"});
}

TEST_F(ModuleWorkerTest, AFailedWorkerLeavesItsErrorOutputBesideTheJournal) {
    WorkerModule module("stderr_fail");
    auto result = run(module.launch());
    ASSERT_FALSE(result);
    EXPECT_TRUE(names_in(exports()).empty());
    const std::string tail = read_file(journal() / kLastWorkerErrorFile);
    EXPECT_EQ(tail.size(), 16384u);
}

TEST_F(ModuleWorkerTest, AnUnknownMessageEndsTheExport) {
    WorkerModule module("unknown_message");
    auto result = run(module.launch());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, code::worker_protocol_invalid);
    EXPECT_TRUE(names_in(exports()).empty());
}

TEST_F(ModuleWorkerTest, AWorkerThatIgnoresTheCancelIsStopped) {
    WorkerModule module("ignore_cancel");
    CancelToken cancel;
    std::thread canceller([&] {
        std::this_thread::sleep_for(300ms);
        cancel.cancel();
    });
    auto result = run(module.launch(), cancel);
    canceller.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, code::cancelled);
    EXPECT_TRUE(names_in(exports()).empty());
    EXPECT_TRUE(names_in(journal()).empty());
}

// Running or stopped, but not yet dead (a zombie counts as gone).
bool process_alive(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

TEST_F(ModuleWorkerTest, AGrandchildHoldingTheOutputDoesNotHangTheExport) {
    const fs::path pidfile = dir_.path() / "grandchild.pid";
    // The worker writes its child's pid into the test's folder, which a confined one may not.
    worker::set_worker_confinement(false);
    struct Confine {
        ~Confine() { worker::set_worker_confinement(true); }
    } confine_again;
    WorkerModule module("grandchild", pidfile);
    auto result = run(module.launch());
    // The worker left without a result while its child kept the output open: the run ends by
    // its time-out and takes the child with it.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, code::worker_heartbeat_timeout);
    EXPECT_TRUE(names_in(exports()).empty());
    // "<its PID namespace> <its pid>": unconfined, the namespace is ours.
    const std::string name = read_file(pidfile);
    const pid_t child = static_cast<pid_t>(std::stol(name.substr(name.rfind(' ') + 1)));
    EXPECT_TRUE(eventually(
        [&] { return !fs::exists("/proc/" + std::to_string(child)) || !process_alive(child); }));
}

}  // namespace
}  // namespace wordmere::exporter
