// The clean-up of unused versions, inactive generations and finished jobs' staging folders, its
// preview, its path checks, and the guards of a core update.

#include <unistd.h>

#include "cleanup.hpp"
#include "published_package.hpp"

namespace wordmere::library::testing {
namespace {

// Sums the sizes of regular files as the yardstick for the preview. is_regular_file() looks
// through a link to its target, hence the separate test for links. The folder must exist, or the
// iterator throws.
std::uint64_t bytes_under(const fs::path& folder) {
    std::uint64_t total = 0;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (e.is_regular_file() && !e.is_symlink()) total += e.file_size();
    }
    return total;
}

// Fixture for clean-up runs. Jobs are written straight into the catalog as records and never run,
// so a test can put a job into any stage it needs.
class CleanupTest : public LibraryTest {
  protected:
    PublishedPackage publish(const std::string& version, const std::string& id = "dict") {
        PackageSpec spec;
        spec.dictionary_id = id;
        spec.dictionary_version = version;
        spec.entries = {article_entry("s1", "дом", "<p><img src=\"p.png\"></p>", {}, {"p.png"})};
        // The text names the version, so packages of different versions do not hold the same
        // picture.
        spec.resources = {{"p.png", "picture of " + version}};
        return publish_package(service(), dir_.path(), spec);
    }
    void store_job(const std::string& id, records::JobStage stage, const std::string& dictionary,
                   const std::string& version) {
        StoredJob job;
        job.snapshot.job_id = id;
        job.snapshot.stage = stage;
        job.snapshot.dictionary_id = dictionary;
        job.snapshot.dictionary_version = version;
        // A failed ASSERT in a helper leaves only the helper; the test that called it goes on.
        ASSERT_TRUE(state().catalog->save_job(id, job.to_json_value()));
    }
    records::CleanupReport cleanup() {
        auto r = service().cleanup();
        EXPECT_TRUE(r) << r.error().to_text();
        // After a failure the test continues with an empty report.
        return r.value_or(records::CleanupReport{});
    }
    // The order in every expected tuple below: versions, generations, staging folders, and
    // versions passed over because of a lease.
    static std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t> counts(
        const records::CleanupReport& r) {
        return {r.removed_versions, r.removed_generations, r.removed_staging, r.leased_versions};
    }
};

TEST_F(CleanupTest, NothingToCleanGivesZeros) {
    publish("v1");
    EXPECT_EQ(service().cleanup_size().value(), 0u);
    EXPECT_EQ(counts(cleanup()), std::make_tuple(0, 0, 0, 0));
}

// Takes three versions: after v3 is published, v1 is the one to go while v2 is still kept.
TEST_F(CleanupTest, AnUnusedVersionGoesWithItsFolderSegmentsAndRow) {
    const auto v1 = publish("v1");
    publish("v2");
    publish("v3");
    auto generation = state().search_index->active_generation();
    ASSERT_TRUE(generation);
    auto reader = storage::PackageReader::open(v1.folder);
    ASSERT_TRUE(state().search_index->write_segment_headwords(*reader, *generation, {}, {}));
    // Assigning an error destroys the reader, so the package is closed before the clean-up deletes
    // its folder.
    reader = std::unexpected(AppError::internal_error());
    ASSERT_TRUE(state().search_index->begin_generation());  // an inactive one

    // The preview counts the bytes of v1's folder alone; the inactive generation made above adds
    // nothing to it.
    EXPECT_EQ(service().cleanup_size().value(), bytes_under(v1.folder));
    const auto revision = service().index_state_snapshot().revision;
    EXPECT_EQ(counts(cleanup()), std::make_tuple(1, 1, 0, 0));
    EXPECT_FALSE(fs::exists(v1.folder));
    EXPECT_FALSE(*state().catalog->version_exists("dict", "v1"));
    EXPECT_FALSE(*state().search_index->segment_status(*generation, "dict", "v1"));
    EXPECT_TRUE(*state().catalog->version_exists("dict", "v2"));
    // Removing a version that is not in use leaves the index revision as it was.
    EXPECT_EQ(service().index_state_snapshot().revision, revision);
    EXPECT_EQ(counts(cleanup()), std::make_tuple(0, 0, 0, 0));
}

// A missing folder is no error. The preview has no bytes to count, yet the version still counts as
// removed because its segments and catalog row go.
TEST_F(CleanupTest, AVersionFolderDeletedByHandStillLosesItsSegmentsAndRow) {
    const auto v1 = publish("v1");
    publish("v2");
    publish("v3");
    auto generation = state().search_index->active_generation();
    ASSERT_TRUE(generation);
    {
        // The reader lives only in this block, so it is closed before the folder is removed.
        auto reader = storage::PackageReader::open(v1.folder);
        ASSERT_TRUE(state().search_index->write_segment_headwords(*reader, *generation, {}, {}));
    }
    fs::remove_all(v1.folder);
    EXPECT_EQ(service().cleanup_size().value(), 0u);
    EXPECT_EQ(counts(cleanup()), std::make_tuple(1, 0, 0, 0));
    EXPECT_FALSE(*state().catalog->version_exists("dict", "v1"));
    EXPECT_FALSE(*state().search_index->segment_status(*generation, "dict", "v1"));
}

TEST_F(CleanupTest, ALeasedVersionWaitsForTheNextCleanUp) {
    const auto v1 = publish("v1");
    // Opened while v1 is still the only version, so the lease is already there when v3 makes v1 a
    // candidate for removal.
    auto view = service().resource_access().open_article({"dict", "v1", v1.entry_ids.at("s1")});
    ASSERT_TRUE(view);
    publish("v2");
    publish("v3");
    EXPECT_EQ(service().cleanup_size().value(), 0u);
    // A leased version is left out of the preview and is not an error: it is reported in the last
    // count, and a later run takes it after the release.
    EXPECT_EQ(counts(cleanup()), std::make_tuple(0, 0, 0, 1));
    EXPECT_TRUE(fs::exists(v1.folder));
    service().resource_access().release_article(view->lease_id);
    EXPECT_EQ(counts(cleanup()), std::make_tuple(1, 0, 0, 0));
    EXPECT_FALSE(fs::exists(v1.folder));
}

// Both dictionaries have three versions, so the oldest of each would go by age alone. A job that
// failed or was cancelled does not keep its version, a queued one does.
TEST_F(CleanupTest, OnlyUnfinishedJobsKeepTheirVersions) {
    const auto v1 = publish("v1");
    const auto v2 = publish("v2", "other");
    publish("v2");
    publish("v3");
    publish("v3", "other");
    publish("v4", "other");
    // "dict/v1" is named by a failed and a cancelled job, "other/v2" by a queued one.
    store_job("j1", records::JobStage::failed, "dict", "v1");
    store_job("j2", records::JobStage::cancelled, "dict", "v1");
    store_job("j3", records::JobStage::queued, "other", "v2");
    // "other/v2" is kept by a job and not by a lease, so the last count stays 0.
    EXPECT_EQ(counts(cleanup()), std::make_tuple(1, 0, 0, 0));
    EXPECT_FALSE(fs::exists(v1.folder));
    EXPECT_TRUE(fs::exists(v2.folder));
}

// What a job that ended leaves goes with the clean-up, whatever its end: the preview counts it
// and the clean-up frees it. An import that ended without its dictionary loses the staged copy
// of its sources, its part-built package and a package published but never registered, and its
// record says nothing is left; a job still queued keeps everything.
TEST_F(CleanupTest, WhatEndedJobsLeftGoesAndUnfinishedJobsKeepTheirs) {
    publish("v1");
    store_job("ready-job", records::JobStage::ready, "dict", "v1");
    store_job("failed-job", records::JobStage::failed, "dict", "v7");
    store_job("stopped-job", records::JobStage::interrupted, "dict", "v9");
    store_job("queued-job", records::JobStage::queued, "dict", "v8");
    put_file(folder() / "staging" / "ready-job" / "package" / "content", "12345");
    put_file(folder() / "staging" / "failed-job" / "input" / "words.dsl", "abc");
    put_file(folder() / "staging" / "stopped-job" / "package" / "content", "part built");
    put_file(folder() / "packages" / "dict" / "v9" / "content", "published");
    put_file(folder() / "staging" / "queued-job" / "input" / "words.dsl", "queued");
    // A link inside counts nothing and is not followed; a source staged as a hard link to the
    // user's own file frees nothing, and the user's file stays.
    fs::create_directory_symlink(dir_.path(), folder() / "staging" / "ready-job" / "outside");
    put_file(dir_.path() / "own.dsl", "the user's file");
    fs::create_hard_link(dir_.path() / "own.dsl",
                         folder() / "staging" / "failed-job" / "input" / "own.dsl");
    // By file: "12345" is 5 bytes, "abc" 3, "part built" 10 and "published" 9, so 27 in all. The
    // link, the hard-linked source and the queued job's file add nothing.
    EXPECT_EQ(service().cleanup_size().value(), 5u + 3u + 10u + 9u);
    // Three staging folders go. The folder of "v9" goes too but is not counted as a version, since
    // the catalog never had a row for it.
    EXPECT_EQ(counts(cleanup()), std::make_tuple(0, 0, 3, 0));
    for (const char* gone : {"ready-job", "failed-job", "stopped-job"})
        EXPECT_FALSE(fs::exists(folder() / "staging" / gone)) << gone;
    EXPECT_FALSE(fs::exists(folder() / "packages" / "dict" / "v9"));
    EXPECT_TRUE(fs::exists(folder() / "staging" / "queued-job" / "input" / "words.dsl"));
    EXPECT_TRUE(fs::exists(dir_.path()));
    EXPECT_TRUE(fs::exists(dir_.path() / "own.dsl"));
    EXPECT_EQ(service().cleanup_size().value(), 0u);

    // An interrupted job ends as cancelled once its files are gone; the failed one keeps its stage
    // but no longer claims a verified package.
    EXPECT_EQ(service().get_job("stopped-job")->stage, records::JobStage::cancelled);
    auto failed = service().load_job("failed-job");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->snapshot.stage, records::JobStage::failed);
    EXPECT_FALSE(failed->package_verified);
    EXPECT_EQ(service().get_job("queued-job")->stage, records::JobStage::queued);
    EXPECT_EQ(service().get_job("ready-job")->stage, records::JobStage::ready);
}

// A real folder is moved away and a link to it put in its place. The clean-up must refuse the link
// and leave the files behind it alone.
TEST_F(CleanupTest, AVersionFolderSwappedForALinkStopsTheCleanUp) {
    const auto a = publish("v1", "a");
    publish("v2", "a");
    publish("v3", "a");
    const auto b = publish("v1", "b");
    publish("v2", "b");
    publish("v3", "b");
    const fs::path elsewhere = dir_.path() / "elsewhere";
    fs::rename(b.folder, elsewhere);
    fs::create_directory_symlink(elsewhere, b.folder);
    auto r = service().cleanup();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, code::unsafe_cleanup_path);
    EXPECT_EQ(r.error().message, "Каталог подменён ссылкой");
    // The error does not undo earlier work: "a" comes before "b", so its old version has already
    // been removed when the run stops.
    EXPECT_FALSE(fs::exists(a.folder));  // handled before it, and gone
    EXPECT_TRUE(fs::exists(elsewhere / "manifest.json"));
    // The failed removal gave its claim back, so "b/v1" is not left blocked.
    EXPECT_TRUE(state().leases->version_is_idle("b", "v1"));
}

// A path under the root gives true when it exists and false when it does not; a path that breaks
// the rules is an error.
TEST_F(CleanupTest, PathChecksStayUnderTheirRoot) {
    const fs::path root = dir_.path() / "root";
    fs::create_directories(root / "a" / "b");
    put_file(root / "a" / "b" / "f", "1234");
    EXPECT_TRUE(check_cleanup_path(root, root / "a" / "b").value());
    EXPECT_FALSE(check_cleanup_path(root, root / "a" / "missing" / "x").value());
    EXPECT_EQ(tree_size(root, root / "a").value(), 4u);
    EXPECT_EQ(tree_size(root, root / "gone").value(), 0u);
    struct Case {
        fs::path path;
        const char* message;
    };
    // "rootx" begins with the same letters as "root" but is a different folder, so a comparison of
    // plain text would let it through. The paths with ".." and "." lead back inside the root and
    // are refused all the same.
    const std::vector<Case> cases = {
        {dir_.path() / "other", "Путь очистки вне профиля"},
        {dir_.path() / "rootx", "Путь очистки вне профиля"},
        {root / "a" / ".." / "a", "Недопустимый путь очистки"},
        {root / "." / "a", "Недопустимый путь очистки"},
    };
    for (const auto& c : cases) {
        auto r = check_cleanup_path(root, c.path);
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(r.error().code, code::unsafe_cleanup_path);
        EXPECT_EQ(r.error().message, c.message) << c.path;
    }
}

// The queued job is stored from the start, so the first two checks also prove the order: a running
// export is named first, then a running background task, then stored jobs.
TEST_F(CleanupTest, TheCoreGuardsNameTheFirstObstacle) {
    store_job("queued", records::JobStage::queued, "dict", "v1");
    {
        auto export_job = service().begin_core_job();
        ASSERT_TRUE(export_job);
        auto r = service().ensure_no_active_jobs();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, code::core_jobs_active);
        EXPECT_EQ(r.error().message, "Дождитесь завершения экспорта");
    }
    {
        // This thread holds the run lock, so the question is asked from another one; a plain mutex
        // must not be tried again by its owner. The wait below ends before the lock is released.
        std::lock_guard running(state().job_run_lock);
        auto other =
            base::spawn("guard-test", [this] { return service().ensure_no_active_jobs(); });
        ASSERT_TRUE(other);
        auto r = other->wait().value();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "Фоновая задача ещё выполняется");
    }
    auto stored = service().ensure_no_active_jobs();
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().message, "Дождитесь завершения фоновых задач");

    // Saved under the same id, this replaces the queued record. An interrupted job does not count
    // as active, so the update may go ahead.
    store_job("queued", records::JobStage::interrupted, "dict", "v1");
    int backups = 0;
    // The callback's own error comes back to the caller unchanged.
    auto failing = service().backup_for_core_update([&](const fs::path& profile) -> Result<void> {
        ++backups;
        EXPECT_EQ(profile, folder());
        return model::fail(code::disk_full, "full");
    });
    ASSERT_FALSE(failing);
    EXPECT_EQ(failing.error().code, code::disk_full);
    EXPECT_TRUE(service().ensure_writable());  // a failed backup leaves writes allowed
    ASSERT_TRUE(service().backup_for_core_update([&](const fs::path&) -> Result<void> {
        ++backups;
        return {};
    }));
    // One call from the failed backup and one from the good one.
    EXPECT_EQ(backups, 2);
    // After a good backup, writes stay stopped until resume_writes(). The guard and the clean-up
    // are both refused, while the preview, which removes nothing, still answers.
    auto again = service().ensure_no_active_jobs();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, code::core_update_prepared);
    EXPECT_EQ(service().cleanup().error().code, code::core_update_prepared);
    EXPECT_TRUE(service().cleanup_size());
    service().resume_writes();
    ASSERT_TRUE(service().ensure_no_active_jobs());
}

// The array is valid JSON, so the catalog stores it, but it does not read as a job. All three
// calls then answer with an error instead of skipping the record, because a job that cannot be
// read might still need its files.
TEST_F(CleanupTest, AStoredJobThatDoesNotReadStopsTheGuardsAndThePlan) {
    ASSERT_TRUE(state().catalog->save_job("broken", nlohmann::json::array({1, 2})));
    EXPECT_EQ(service().ensure_no_active_jobs().error().code, code::invalid_data);
    EXPECT_EQ(service().cleanup_size().error().code, code::invalid_data);
    EXPECT_EQ(service().cleanup().error().code, code::invalid_data);
}

}  // namespace
}  // namespace wordmere::library::testing
