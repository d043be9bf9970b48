#include "wordmere/exporter/export_run.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "export_fixture.hpp"
#include "wordmere/contracts/wire/native_path.hpp"
#include "wordmere/json/codec.hpp"
#include "wordmere/model/codes/exporter.hpp"
#include "wordmere/storage/atomic_file.hpp"

namespace wordmere::exporter {
namespace {

using namespace testing;
namespace code = model::code;
using contracts::wire::NativePathV1;
using storage::testing::read_file;
using storage::testing::TempFolder;
using storage::testing::write_file;

TEST(ExportNames, NameRules) {
    struct Case {
        std::string name;
        bool invalid;
    };
    const Case cases[] = {
        {"report.txt", false},
        {"Словарь (2)", false},
        {"console", false},
        {"COM10", false},
        {std::string(220, 'a'), false},
        {"", true},
        {"CON.txt", true},
        {"lpt1", true},
        {"nul", true},
        {"Com9.dsl", true},
        {"a.", true},
        {".hidden", true},
        {"a\"b", true},
        {std::string(221, 'a'), true},
        {"a/b", true},
        {"a:b", true},
        {"tab\there", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_invalid_export_name(c.name), c.invalid) << c.name;
}

TEST(ExportNames, DefaultNamesFromTitles) {
    std::string long_title;
    for (int i = 0; i < 100; ++i)
        long_title += "я";  // 200 bytes
    struct Case {
        std::string title;
        std::string name;
    };
    const Case cases[] = {
        {" My.Dict. ", "My.Dict"},
        {"...", "Словарь"},
        {" \t ", "Словарь"},
        {"", "Словарь"},
        {"a/b:c", "a_b_c"},
        {"con", "Словарь"},
        {". x . .", "x"},
        {long_title, long_title.substr(0, 180)},
        {std::string(179, 'a') + "я", std::string(179, 'a')},
        {std::string(178, 'a') + " .b", std::string(178, 'a')},
    };
    for (const auto& c : cases)
        EXPECT_EQ(default_export_name(c.title), c.name) << c.title;
}

class ExportRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(export_folder());
        PackageContent content;
        content.entries = numbered_entries(3);
        package_ = write_package(dir_.path(), content);
    }
    fs::path export_folder() const { return dir_.path() / "exports"; }
    fs::path journal() const { return dir_.path() / "profile" / "staging" / "export-journal"; }
    NamedExport request(std::optional<std::string> name = std::nullopt) const {
        return {package_, {}, nullptr, export_folder(), std::move(name), journal()};
    }
    Result<fs::path> run(const NamedExport& r, const CancelToken& cancel = {},
                         const ExportProgress& progress = {},
                         const ModuleExportRun& module_run = {}) {
        return run_named_export(r, cancel, progress, module_run);
    }
    std::vector<std::string> records() const {
        return fs::exists(journal()) ? names_in(journal()) : std::vector<std::string>{};
    }

    TempFolder dir_;
    fs::path package_;
};

TEST_F(ExportRunTest, DefaultNamesAreNumberedWhenTaken) {
    auto first = run(request());
    ASSERT_TRUE(first) << first.error().to_text();
    auto second = run(request());
    ASSERT_TRUE(second) << second.error().to_text();
    EXPECT_EQ(first->filename(), "Словарь");
    EXPECT_EQ(second->filename(), "Словарь (2)");
    EXPECT_EQ(names_in(export_folder()), (std::vector<std::string>{"Словарь", "Словарь (2)"}));
    // The files take the result's name; a numbered folder keeps the name it was asked for.
    EXPECT_EQ(names_in(*second), std::vector<std::string>{"Словарь.dsl"});
    EXPECT_TRUE(records().empty());
}

TEST_F(ExportRunTest, ARequestedNameIsTrimmedAndNeverNumbered) {
    auto first = run(request("  report  "));
    ASSERT_TRUE(first) << first.error().to_text();
    EXPECT_EQ(*first, fs::canonical(export_folder()) / "report");
    auto second = run(request("report"));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code, code::export_destination_exists);
    EXPECT_EQ(names_in(export_folder()), std::vector<std::string>{"report"});
}

TEST_F(ExportRunTest, AnInvalidRequestedNameFailsBeforeAnythingIsWritten) {
    auto result = run(request("CON"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, code::export_name_invalid);
    EXPECT_EQ(result.error().message, "Некорректное имя результата");
    EXPECT_TRUE(names_in(export_folder()).empty());
    EXPECT_FALSE(fs::exists(journal()));
}

TEST_F(ExportRunTest, ADanglingLinkTakesTheName) {
    fs::create_symlink(dir_.path() / "nowhere", export_folder() / "taken");
    auto result = run(request("taken"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, code::export_destination_exists);
}

TEST_F(ExportRunTest, CancellationLeavesNeitherStagingFolderNorRecord) {
    CancelToken cancel;
    bool saw_staging = false;
    auto result = run(request(), cancel, [&](std::uint8_t) {
        saw_staging = names_in(export_folder()).size() == 1 && records().size() == 1;
        cancel.cancel();
    });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, code::cancelled);
    EXPECT_TRUE(saw_staging);
    EXPECT_TRUE(names_in(export_folder()).empty());
    EXPECT_TRUE(records().empty());
}

TEST_F(ExportRunTest, AJournalFolderThatIsALinkIsRefused) {
    fs::create_directories(dir_.path() / "elsewhere");
    fs::create_directories(journal().parent_path());
    fs::create_directory_symlink(dir_.path() / "elsewhere", journal());
    auto result = run(request());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, code::export_journal_invalid);
    EXPECT_TRUE(names_in(export_folder()).empty());
}

TEST_F(ExportRunTest, ModuleExportsGetTheirBodyAndMoveTheirPair) {
    const ExporterModule module = fake_exporter(dir_.path() / "module");
    NamedExport r = request();
    r.exporter = &module;
    r.details = {"Title", "dict-1", "v7", std::string(64, 'c')};
    contracts::wire::ExportStartBody seen;
    auto result =
        run(r, {}, {},
            [&](const ExporterModule& m, const contracts::wire::ExportStartBody& body,
                const CancelToken&,
                const ExportProgress& progress) -> Result<contracts::wire::ExportResultV1> {
                EXPECT_EQ(&m, &module);
                seen = body;
                const fs::path out = *NativePathV1::to_path(body.output);
                write_file(out / "dictionary.mdx", "mdx");
                write_file(out / "dictionary.mdd", "mdd");
                progress(75);
                return contracts::wire::ExportResultV1{};
            });
    ASSERT_TRUE(result) << result.error().to_text();
    EXPECT_EQ(result->filename(), "Title");
    EXPECT_EQ(names_in(*result), (std::vector<std::string>{"Title.mdd", "Title.mdx"}));
    EXPECT_EQ(*NativePathV1::to_path(seen.package), package_);
    EXPECT_EQ(seen.dictionary_id, "dict-1");
    EXPECT_EQ(seen.dictionary_version, "v7");
    EXPECT_EQ(seen.content_sha256, std::string(64, 'c'));
    EXPECT_EQ(NativePathV1::to_path(seen.output)->filename(), "pair");
}

TEST_F(ExportRunTest, AFailedModuleExportKeepsTheWorkerErrorOutput) {
    const ExporterModule module = fake_exporter(dir_.path() / "module");
    NamedExport r = request();
    r.exporter = &module;
    auto result = run(
        r, {}, {},
        [&](const ExporterModule&, const contracts::wire::ExportStartBody& body, const CancelToken&,
            const ExportProgress&) -> Result<contracts::wire::ExportResultV1> {
            const fs::path out = *NativePathV1::to_path(body.output);
            write_file(out / "dictionary.mdx", "half");
            write_file(out / "worker-n1.stderr", "trace of the failure");
            return model::fail(code::cancelled, "Worker принудительно остановлен");
        });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Worker принудительно остановлен");
    EXPECT_TRUE(names_in(export_folder()).empty());
    EXPECT_EQ(read_file(journal() / kLastWorkerErrorFile), "trace of the failure");
}

class SweepTest : public ExportRunTest {
  protected:
    // A staging folder and its record as an export leaves them when the process dies.
    std::pair<fs::path, fs::path> leftover() {
        auto staging = storage::create_temp_dir(".wordmere-export-", "", 6, export_folder());
        EXPECT_TRUE(staging);
        staging->keep();
        write_file(staging->path() / "partial.dsl", "half");
        auto record = record_export_staging(journal(), staging->path());
        EXPECT_TRUE(record) << record.error().to_text();
        return {staging->path(), *record};
    }
};

TEST_F(SweepTest, RemovesALeftoverAndThenItsRecord) {
    const auto [staging, record] = leftover();
    EXPECT_EQ(read_file(staging / ".wordmere-owner"), record.filename().string());
    EXPECT_EQ(json::from_text<NativePathV1>(read_file(record)).value(),
              NativePathV1::from_path(staging));
    sweep_export_leftovers(journal());
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_FALSE(fs::exists(record));
}

TEST_F(SweepTest, AnExportKilledHalfwayIsSweptAtTheNextStart) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        (void)run_named_export(request(), {}, [](std::uint8_t) { ::_exit(0); }, {});
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_EQ(names_in(export_folder()).size(), 1u);
    ASSERT_EQ(records().size(), 1u);
    sweep_export_leftovers(journal());
    EXPECT_TRUE(names_in(export_folder()).empty());
    EXPECT_TRUE(records().empty());
}

TEST_F(SweepTest, LeavesAloneWhatDoesNotPointBack) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& staging, const fs::path& record)> damage;
    };
    const Case cases[] = {
        {"owner marker names another record",
         [](const fs::path& staging, const fs::path&) {
             write_file(staging / ".wordmere-owner", "pending-other");
         }},
        {"owner marker is a link",
         [](const fs::path& staging, const fs::path& record) {
             fs::remove(staging / ".wordmere-owner");
             write_file(staging / "owner", record.filename().string());
             fs::create_symlink(staging / "owner", staging / ".wordmere-owner");
         }},
        {"relative path in the record",
         [](const fs::path& staging, const fs::path& record) {
             write_file(record, json::to_text(NativePathV1::from_path(staging.filename())));
         }},
        {"record is not a path",
         [](const fs::path&, const fs::path& record) { write_file(record, "{}"); }},
        {"record too large",
         [](const fs::path& staging, const fs::path& record) {
             write_file(record,
                        json::to_text(NativePathV1::from_path(staging)) + std::string(16384, ' '));
         }},
        {"staging folder replaced by a link",
         [](const fs::path& staging, const fs::path&) {
             const fs::path moved = staging.parent_path().parent_path() / "moved";
             fs::rename(staging, moved);
             fs::create_directory_symlink(moved, staging);
         }},
    };
    for (const auto& c : cases) {
        const auto [staging, record] = leftover();
        c.damage(staging, record);
        sweep_export_leftovers(journal());
        EXPECT_TRUE(fs::exists(fs::symlink_status(staging))) << c.name;
        EXPECT_TRUE(fs::exists(record)) << c.name;
        fs::remove_all(staging);
        fs::remove_all(dir_.path() / "moved");
        fs::remove(record);
    }
}

TEST_F(SweepTest, ARecordWhoseFolderIsGoneIsRemovedWhileItsExportFolderIsThere) {
    const auto [staging, record] = leftover();
    fs::remove_all(staging);
    sweep_export_leftovers(journal());
    EXPECT_FALSE(fs::exists(record));

    // An export folder that is away (an unmounted drive) may come back with its leftover.
    const auto [staging2, record2] = leftover();
    write_file(record2,
               json::to_text(NativePathV1::from_path(dir_.path() / "away" / staging2.filename())));
    sweep_export_leftovers(journal());
    EXPECT_TRUE(fs::exists(record2));
}

TEST_F(SweepTest, AMissingOrLinkedJournalIsNoFailure) {
    sweep_export_leftovers(dir_.path() / "no-journal");
    const auto [staging, record] = leftover();
    fs::create_directory_symlink(journal(), dir_.path() / "journal-link");
    sweep_export_leftovers(dir_.path() / "journal-link");
    EXPECT_TRUE(fs::exists(staging));
    EXPECT_TRUE(fs::exists(record));
}

}  // namespace
}  // namespace wordmere::exporter
