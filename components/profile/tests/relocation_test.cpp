/*
 * Runs change_working_folder on real files and catalogs in a temporary folder, with FakeLibrary
 * answering for the running program. The fixture builds an old profile, an application data folder
 * and a folder to pick, and the tests check what the move copies, rewrites, records or refuses. A
 * successful move writes the location file and leaves writes stopped. The refusals check that
 * neither of these has happened and that no partly copied folder is left. FakeLibrary's flags are
 * how a test sees the write hold from outside.
 */
#include "wordmere/profile/relocation.hpp"

#include <gtest/gtest.h>

#include "profile_fixture.hpp"
#include "wordmere/contracts/wire/native_path.hpp"
#include "wordmere/model/error_codes.hpp"
#include "wordmere/profile/lock.hpp"
#include "wordmere/storage/catalog.hpp"

namespace wordmere::profile {
namespace {

namespace fs = std::filesystem;
namespace code = model::code;
using contracts::wire::NativePathV1;
using records::JobStage;
using records::StoredJob;
using storage::testing::TempFolder;
using testing::read_file;
using testing::write_file;

// The running library as a relocation sees it, with each of its answers settable.
class FakeLibrary : public RelocationSource {
  public:
    // Takes only the folder. The catalog inside it is opened when the jobs are asked for, not
    // here.
    explicit FakeLibrary(fs::path profile) : profile_(std::move(profile)) {}

    // Raises gate_held for as long as it lives, so a test can tell whether the relocation let go
    // of the hold before it returned.
    struct Gate : WriteHold {
        explicit Gate(FakeLibrary& l) : library(l) { library.gate_held = true; }
        ~Gate() override { library.gate_held = false; }
        // The flag is set on the library and not on the gate, so the stop outlasts the hold that
        // asked for it.
        void stop_writes() override { library.writes_stopped = true; }
        FakeLibrary& library;
    };
    Result<std::unique_ptr<WriteHold>> hold_writes() override {
        // After a stop no further hold is given out. This is the error the second move in
        // CopiesTheLibraryAndStopsWrites receives.
        if (writes_stopped) {
            return model::fail(code::core_update_prepared,
                               "Запись остановлена для подготовленного обновления Core");
        }
        return std::make_unique<Gate>(*this);
    }
    std::uint64_t core_job_count() const override { return exports; }
    // Null means a job is running. An empty Hold is enough for the idle answer, because no fake
    // job competes for it.
    std::unique_ptr<Hold> try_hold_jobs() override {
        if (job_running) return nullptr;
        return std::make_unique<Hold>();
    }
    // Opens the catalog again on each call, so rows written by save_job after construction are
    // seen. Failures to open or load are returned as errors, but a row that does not parse goes
    // straight to value().
    Result<std::vector<StoredJob>> load_all_jobs() override {
        auto catalog = storage::LibraryCatalog::open_and_migrate(profile_);
        if (!catalog) return std::unexpected(catalog.error());
        auto rows = (*catalog)->load_all_jobs();
        if (!rows) return std::unexpected(rows.error());
        std::vector<StoredJob> jobs;
        // Keeps the catalog's row order, which lets the tests index the result once they have
        // checked its size.
        for (const auto& row : *rows)
            jobs.push_back(StoredJob::from_json_value(row).value());
        return jobs;
    }
    fs::path profile_folder() const override { return profile_; }

    std::uint64_t exports = 0;
    bool job_running = false;
    bool writes_stopped = false;
    bool gate_held = false;

  private:
    fs::path profile_;
};

class RelocationTest : public ::testing::Test {
  protected:
    // Lays out old/profile, app and chosen side by side under one base. The profile holds things a
    // move must carry (the package, the input of job-1) and things it must leave behind
    // (.source-AbC123, the search-assist file).
    void SetUp() override {
        // Resolves links in the temporary path first, since the tests compare whole paths for
        // equality and a linked temporary folder would make equal places look different.
        base_ = fs::canonical(tmp_.path());
        testing::make_catalogs(profile());
        write_file(profile() / "packages" / "dict" / "v1" / "content.bin", "package");
        write_file(profile() / "staging" / "job-1" / "input" / "a.dsl", "source");
        write_file(profile() / "staging" / ".source-AbC123" / "b.dsl", "prepared");
        write_file(profile() / "search-assist.sqlite", "typo index");
        // A failed job is stored but does not block a move, so the success tests also cover a
        // library that has a job whose paths need rewriting.
        save_job(JobStage::failed);
        fs::create_directories(base_ / "chosen");
        // The location file is named here but not created. Its existence after a call therefore
        // shows that the call wrote it.
        state_ = WorkingFolderState{base_ / "app" / "profile.location.json", profile(),
                                    base_ / "app", true};
        fs::create_directories(base_ / "app");
    }
    fs::path profile() const { return base_ / "old" / "profile"; }
    // Stores job-1 with absolute paths into the current profile, in both source and sources,
    // because the move has to rewrite both. Refusals calls it again to change the stage.
    void save_job(JobStage stage) {
        StoredJob job;
        job.snapshot.job_id = "job-1";
        job.snapshot.stage = stage;
        const fs::path input = profile() / "staging" / "job-1" / "input";
        job.source = records::StoredSource{input / "a.dsl", {}, input, std::nullopt};
        // The 6 is the length of the text "source" that SetUp writes into a.dsl, while the digest
        // is just 64 repeated letters and not computed from it.
        job.sources.push_back({input / "a.dsl", std::string(64, 'c'), 6});
        auto catalog = storage::LibraryCatalog::open_and_migrate(profile()).value();
        ASSERT_TRUE(catalog->save_job("job-1", job.to_json_value()).has_value());
    }
    // Lists temporary relocation folders directly inside the given folder, which must exist
    // because the iterator throws otherwise.
    std::vector<std::string> relocate_leftovers(const fs::path& folder) const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(folder)) {
            if (e.path().filename().string().starts_with(".wordmere-relocate-")) {
                out.push_back(e.path().filename());
            }
        }
        return out;
    }
    TempFolder tmp_;
    fs::path base_;
    WorkingFolderState state_;
};

TEST_F(RelocationTest, CopiesTheLibraryAndStopsWrites) {
    FakeLibrary library(profile());
    const auto moved = change_working_folder(state_, library, base_ / "chosen");
    ASSERT_TRUE(moved.has_value()) << moved.error().to_text();
    // True says that the library was moved. TheSameFolderAnswersFalse covers the other successful
    // answer.
    EXPECT_TRUE(*moved);
    const fs::path target = base_ / "chosen" / "profile";
    // Compares the exact text, so the record must be the plain JSON form of the path with nothing
    // around it.
    EXPECT_EQ(read_file(state_.location_file), json::to_text(NativePathV1::from_path(target)));
    EXPECT_EQ(read_file(target / "packages" / "dict" / "v1" / "content.bin"), "package");
    EXPECT_EQ(read_file(target / "staging" / "job-1" / "input" / "a.dsl"), "source");
    EXPECT_FALSE(fs::exists(target / "staging" / ".source-AbC123"));
    EXPECT_FALSE(fs::exists(target / "search-assist.sqlite"));
    EXPECT_TRUE(fs::exists(target / "user.sqlite"));
    EXPECT_TRUE(library.writes_stopped);
    // Together with the line above: the hold is gone but the stop remains, so nothing can be
    // written to the old profile after it was copied.
    EXPECT_FALSE(library.gate_held);
    EXPECT_TRUE(relocate_leftovers(base_ / "chosen").empty());
    // The stored job's paths now lead into the new profile; the old library is untouched.
    FakeLibrary moved_library(target);
    const auto jobs = moved_library.load_all_jobs().value();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].source->main, target / "staging" / "job-1" / "input" / "a.dsl");
    EXPECT_EQ(jobs[0].sources[0].path, target / "staging" / "job-1" / "input" / "a.dsl");
    EXPECT_EQ(library.load_all_jobs().value()[0].source->main,
              profile() / "staging" / "job-1" / "input" / "a.dsl");
    // Stopped writes refuse the next move.
    EXPECT_EQ(change_working_folder(state_, library, base_).error().code,
              code::core_update_prepared);
}

TEST_F(RelocationTest, TheSameFolderAnswersFalse) {
    FakeLibrary library(profile());
    // Spelled through "chosen/..", this is still base_/old, the folder the profile is already in.
    // Comparing the texts alone would miss that and start a copy.
    const auto r = change_working_folder(state_, library, base_ / "chosen" / ".." / "old");
    ASSERT_TRUE(r.has_value()) << r.error().to_text();
    EXPECT_FALSE(*r);
    // An answer of false must leave no record behind, as nothing was moved.
    EXPECT_FALSE(fs::exists(state_.location_file));
}

TEST_F(RelocationTest, ATakenNameGetsAFreshOne) {
    // A plain file occupies the name the copy would normally take. The move has to choose another
    // name and not replace the file or give up.
    write_file(base_ / "chosen" / "profile", "a file");
    FakeLibrary library(profile());
    ASSERT_TRUE(change_working_folder(state_, library, base_ / "chosen").value());
    const auto record = read_file(state_.location_file);
    // The fresh name cannot be known beforehand, so it is read back from the record, which also
    // proves that the record points at the folder really used.
    const auto path = NativePathV1::to_path(json::from_text<NativePathV1>(record).value()).value();
    EXPECT_EQ(path.parent_path(), base_ / "chosen");
    EXPECT_TRUE(path.filename().string().starts_with("profile-"));
    // 8 is the length of "profile-", which leaves 36 characters, as many as a hyphenated UUID has:
    // 32 digits and 4 hyphens.
    EXPECT_EQ(path.filename().string().size(), 8u + 36u);
    EXPECT_TRUE(fs::exists(path / "library.sqlite"));
}

TEST_F(RelocationTest, Refusals) {
    struct Case {
        const char* name;
        std::function<void(FakeLibrary&)> prepare;
        fs::path picked;
        std::string_view code;
        // An empty message means that only the code is compared.
        std::string_view message;
    };
    const Case cases[] = {
        {"inside the application data", [](FakeLibrary&) {}, base_ / "app" / "sub",
         code::invalid_working_folder, "Выберите папку вне служебных данных Wordmere"},
        {"missing folder", [](FakeLibrary&) {}, base_ / "nowhere", code::file_not_found, ""},
        {"inside the profile", [](FakeLibrary&) {}, profile() / "packages",
         code::working_folder_occupied,
         "В выбранной папке уже есть профиль Wordmere. Выберите другую папку."},
        {"an export runs", [](FakeLibrary& l) { l.exports = 1; }, base_ / "chosen",
         code::core_jobs_active, "Дождитесь завершения экспорта"},
        {"a job runs", [](FakeLibrary& l) { l.job_running = true; }, base_ / "chosen",
         code::core_jobs_active, "Фоновая задача ещё выполняется"},
        {"a queued job", [&](FakeLibrary&) { save_job(JobStage::queued); }, base_ / "chosen",
         code::core_jobs_active, "Дождитесь завершения фоновых задач"},
    };
    // The folder has to exist. Otherwise the first case could be refused as missing and not for
    // lying inside the application data.
    fs::create_directories(base_ / "app" / "sub");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new library for each case keeps exports or job_running from one case out of the next.
        FakeLibrary library(profile());
        c.prepare(library);
        const auto r = change_working_folder(state_, library, c.picked);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().code, c.code);
        if (!c.message.empty()) {
            EXPECT_EQ(r.error().message, c.message);
        }
        // A refused move must leave the library usable, so writes may not have been stopped on the
        // way to the error.
        EXPECT_FALSE(library.writes_stopped);
        EXPECT_FALSE(fs::exists(state_.location_file));
        EXPECT_TRUE(relocate_leftovers(base_ / "chosen").empty());
        // Puts the job back to failed, because a queued row left in the catalog could cause
        // core_jobs_active in a case that follows.
        save_job(JobStage::failed);
    }
}

TEST_F(RelocationTest, ATargetHeldByAnotherOperationIsRefused) {
    const fs::path target = base_ / "chosen" / "profile";
    // Locks the target by its path while the folder does not exist yet. The result must stay alive
    // until the move has been tried, since it carries the lock.
    auto held = lock_profile_operation(target);
    ASSERT_TRUE(held.has_value());
    FakeLibrary library(profile());
    const auto r = change_working_folder(state_, library, base_ / "chosen");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, code::profile_in_use);
    // Neither taking the lock nor the refused move may create the target folder.
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(RelocationTest, AnUnsavedRecordRemovesTheNewFolder) {
    // The record's folder is a file: neither the replacement nor the read-back can work.
    const WorkingFolderState state{base_ / "blocker" / "profile.location.json", profile(),
                                   base_ / "app", true};
    write_file(base_ / "blocker", "a file");
    FakeLibrary library(profile());
    const auto r = change_working_folder(state, library, base_ / "chosen");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, code::working_folder_write_failed);
    EXPECT_EQ(r.error().message, "Не удалось сохранить рабочую папку");
    EXPECT_FALSE(fs::exists(base_ / "chosen" / "profile"));
    // If writes were stopped before the record was saved, this would be true and the library would
    // refuse writes although it still uses the old profile.
    EXPECT_FALSE(library.writes_stopped);
}

// Saves over an existing record and expects exactly the new text, with nothing of "old" left and
// nothing added.
TEST(SaveWorkingFolderLocation, ReplacesTheRecord) {
    TempFolder tmp;
    write_file(tmp / "profile.location.json", "old");
    ASSERT_TRUE(save_working_folder_location(tmp / "profile.location.json", "new").has_value());
    EXPECT_EQ(read_file(tmp / "profile.location.json"), "new");
}

}  // namespace
}  // namespace wordmere::profile
