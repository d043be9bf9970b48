/*
 * Runs one archive inspection through a real LibraryService opened on a temporary profile, with a
 * recording back end in place of an importer. The back end notes what it was handed and whether
 * the scratch folder existed at that moment, then returns a fixed listing. The test compares those
 * notes with the result and with what is left on disk after the call.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include "wordmere/library/library_service.hpp"
#include "wordmere/model/error_codes.hpp"
#include "wordmere/sources/zip_sources.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"

namespace wordmere::sources {
namespace {

namespace fs = std::filesystem;
using library::ImportBinding;
using library::StoredSource;

// Looks at what the inspection is given while it runs.
class InspectingBackend final : public library::ImportBackend {
  public:
    model::Result<std::vector<contracts::SourceFilter>> source_filters(
        std::string_view capability) override {
        return none_.source_filters(capability);
    }
    model::Result<ImportBinding> resolve_importer(std::string_view capability) override {
        return none_.resolve_importer(capability);
    }
    model::Result<void> check_binding(const ImportBinding& binding) override {
        return none_.check_binding(binding);
    }
    model::Result<library::ImportSummary> run_import(const ImportBinding& binding,
                                                     const StoredSource& source,
                                                     const library::ImportOptions& options,
                                                     model::ImportSink& sink,
                                                     const model::CancelToken& cancel) override {
        return none_.run_import(binding, source, options, sink, cancel);
    }

    // Written by inspect_archive and read by the test once the call has returned. The test keeps
    // its own shared pointer to the back end, so these stay readable after the service has
    // received it.
    StoredSource seen;
    bool scratch_was_there = false;
    std::string encoding;

    model::Result<std::optional<library::ArchiveListing>> inspect_archive(
        const ImportBinding&, const StoredSource& source, const library::ImportOptions& options,
        const model::CancelToken&) override {
        seen = source;
        // This has to be checked during the call, because the folder is already gone when the test
        // gets control back.
        scratch_was_there = fs::is_directory(source.scratch_dir);
        encoding =
            options.encoding == contracts::wire::EncodingChoice::automatic() ? "auto" : "manual";
        return library::ArchiveListing{{"dictionaries", {"a.dsl"}}};
    }

  private:
    // Answers the calls that this test has no interest in.
    library::UnavailableImportBackend none_;
};

// Creates the file if needed and takes an exclusive lock that lasts as long as the returned
// descriptor is open. LOCK_NB turns a lock held elsewhere into a test failure instead of a hang.
base::UniqueFd locked(const fs::path& path) {
    base::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    EXPECT_TRUE(fd);
    EXPECT_EQ(::flock(fd.get(), LOCK_EX | LOCK_NB), 0);
    return fd;
}

TEST(InspectSourceArchive, GivesTheBackEndAScratchFolderThatGoesAfterwards) {
    storage::testing::TempFolder dir;
    const fs::path profile = dir / "profile";
    // Must come before the locks: O_CREAT makes "host.lock" but not the folder it lies in.
    fs::create_directories(profile);
    library::OpenedProfile opened{profile, locked(dir / "profile.lock"),
                                  locked(profile / "host.lock")};
    auto backend = std::make_shared<InspectingBackend>();
    auto service = library::LibraryService::open(std::move(opened), true, backend);
    ASSERT_TRUE(service) << service.error().to_text();

    // No file is written here; the back end only records the path.
    const fs::path archive = dir / "archive-0.zip";
    auto listing = inspect_source_archive(archive, library::legacy_builtin_binding(), std::nullopt,
                                          model::CancelToken(), *service);
    ASSERT_TRUE(listing) << listing.error().to_text();
    // The result has two layers: the call succeeded, and it also produced a listing.
    ASSERT_TRUE(*listing);
    EXPECT_EQ((**listing)["dictionaries"][0], "a.dsl");
    EXPECT_EQ(backend->seen.main, archive);
    EXPECT_TRUE(backend->seen.attachments.empty());
    EXPECT_FALSE(backend->seen.archive_member);
    EXPECT_EQ(backend->seen.scratch_dir.filename(), "inspect");
    // The scratch folder lies two levels below "staging", as staging/<one folder>/inspect.
    EXPECT_EQ(backend->seen.scratch_dir.parent_path().parent_path(), profile / "staging");
    EXPECT_TRUE(backend->scratch_was_there);
    EXPECT_EQ(backend->encoding, "auto");
    // The folder around "inspect" must go as well, or each inspection would leave an empty one in
    // "staging".
    EXPECT_FALSE(fs::exists(backend->seen.scratch_dir.parent_path()));
}

}  // namespace
}  // namespace wordmere::sources
