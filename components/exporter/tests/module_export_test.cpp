#include "wordmere/exporter/module_export.hpp"

#include <gtest/gtest.h>

#include "export_fixture.hpp"
#include "wordmere/contracts/wire/native_path.hpp"

namespace wordmere::exporter {
namespace {

using namespace testing;
namespace code = model::code;
using contracts::wire::NativePathV1;
using model::AppError;
using storage::testing::TempFolder;
using storage::testing::write_file;

// The worker runtime's part, scripted: counts its runs and checks, answers what it is told.
class FakeWorkers final : public ExportWorkers {
  public:
    Result<ExportResultV1> run_export_worker(const ExporterModule&, const ExportStartBody&,
                                             const fs::path& output, const CancelToken&) override {
        ++runs;
        run_folder = output;
        if (run_failure) return std::unexpected(*run_failure);
        return result;
    }
    Result<void> check_export_output(const fs::path& output, const ExportResultV1& checked,
                                     const CancelToken&) override {
        ++checks;
        EXPECT_EQ(output, run_folder);
        EXPECT_EQ(checked, result);
        if (check_failure) return std::unexpected(*check_failure);
        return {};
    }

    int runs = 0;
    int checks = 0;
    fs::path run_folder;
    ExportResultV1 result{{"dictionary.mdx", 10, std::string(64, 'a'), "1", "mdx"},
                          {"dictionary.mdd", 20, std::string(64, 'b'), "2", "mdd"}};
    std::optional<AppError> run_failure;
    std::optional<AppError> check_failure;
};

class ModuleExportTest : public ::testing::Test {
  protected:
    Result<ExportResultV1> run(const fs::path& output, const CancelToken& cancel = {}) {
        ExportStartBody body;
        body.output = NativePathV1::from_path(output);
        return run_module_export(workers_, module_, body, cancel,
                                 [this](std::uint8_t p) { percents_.push_back(p); });
    }
    fs::path output() {
        const fs::path out = dir_.path() / "pair";
        fs::create_directories(out);
        return out;
    }

    TempFolder dir_;
    FakeWorkers workers_;
    ExporterModule module_ = fake_exporter("/modules/exporter");
    std::vector<int> percents_;
};

TEST_F(ModuleExportTest, RunsTheWorkerThenChecksItsFiles) {
    auto result = run(output());
    ASSERT_TRUE(result) << result.error().to_text();
    EXPECT_EQ(*result, workers_.result);
    EXPECT_EQ(workers_.checks, 1);
    EXPECT_EQ(percents_, std::vector<int>{75});
}

TEST_F(ModuleExportTest, AnOutputFolderThatIsNotEmptyAndRealIsRefusedBeforeAnyWorker) {
    const fs::path full = output();
    write_file(full / "stray", "x");
    fs::create_directories(dir_.path() / "real");
    fs::create_directory_symlink(dir_.path() / "real", dir_.path() / "link");
    write_file(dir_.path() / "file", "x");
    struct Case {
        const char* name;
        fs::path folder;
        std::string_view code;
    };
    const Case cases[] = {
        {"one file inside", full, code::export_output_invalid},
        {"relative", "pair", code::export_output_invalid},
        {"a link to a folder", dir_.path() / "link", code::export_output_invalid},
        {"a file", dir_.path() / "file", code::export_output_invalid},
        {"missing", dir_.path() / "missing", code::file_not_found},
    };
    for (const auto& c : cases) {
        auto result = run(c.folder);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().code, c.code) << c.name;
    }
    EXPECT_EQ(workers_.runs, 0);
}

TEST_F(ModuleExportTest, FailuresPassThroughAndTheCheckDecides) {
    workers_.run_failure = AppError::make(code::worker_failed, "Ошибка модуля");
    auto failed = run(output());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "Ошибка модуля");
    EXPECT_EQ(workers_.checks, 0);
    EXPECT_TRUE(percents_.empty());

    workers_.run_failure.reset();
    workers_.check_failure =
        AppError::make(code::export_result_invalid, "Экспортёр не подготовил пару MDX/MDD");
    auto unchecked = run(output());
    ASSERT_FALSE(unchecked);
    EXPECT_EQ(unchecked.error().code, code::export_result_invalid);
}

TEST_F(ModuleExportTest, ACancelledExportStartsNoWorker) {
    CancelToken cancel;
    cancel.cancel();
    auto result = run(output(), cancel);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, code::cancelled);
    EXPECT_EQ(workers_.runs, 0);
}

}  // namespace
}  // namespace wordmere::exporter
