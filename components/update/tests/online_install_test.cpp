#include "wordmere/update/online_install.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <zip.h>

#include <gtest/gtest.h>

#include <thread>

#include "feed_fixture.hpp"
#include "wordmere/base/thread.hpp"
#include "wordmere/base/unique_fd.hpp"
#include "wordmere/model/codes/update.hpp"
#include "wordmere/update/restart.hpp"

namespace wordmere::update {
namespace {

namespace code = model::code;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::body;
using testing::Feed;
using testing::read_file;

class Library : public LibraryAccess {
  public:
    bool stopped = false;
    int resumed = 0;
    std::uint64_t running = 0;
    std::uint64_t core_job_count() const override { return running; }
    Result<std::vector<records::JobSnapshot>> list_jobs_page(std::optional<std::string>,
                                                             std::uint32_t) override {
        return std::vector<records::JobSnapshot>{};
    }
    Result<void> ensure_no_active_jobs() override {
        stopped = true;
        return {};
    }
    void resume_writes() override {
        stopped = false;
        ++resumed;
    }
};

struct OnlineInstall : public ::testing::Test {
    std::shared_ptr<Library> library = std::make_shared<Library>();
    std::vector<std::string> released;
    InstallContext context{{[this] { released.push_back("module_control"); },
                            [this] { released.push_back("module_ui"); },
                            [this] { released.push_back("resource_server"); },
                            [this] { released.push_back("desktop"); }},
                           {10ms, 300ms}};

    void link(Feed& feed) {
        feed.runtime->library = [lib = library] { return lib; };
    }
    Result<InstallOutcome> install(Feed& feed, const std::string& version = "0.5.0") {
        return install_online_core_update(*feed.runtime, contracts::Version::parse(version).value(),
                                          context);
    }
    void TearDown() override { set_restart_executable("/proc/self/exe"); }
};

bool lock_is_free(const fs::path& path) {
    base::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd) return true;
    return ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
}

TEST_F(OnlineInstall, TheNewBuildIsInstalledAndNamedForTheRestart) {
    Feed feed;
    link(feed);
    feed.publish_release();
    const auto got = install(feed);
    ASSERT_TRUE(got) << got.error().to_text();
    EXPECT_TRUE(std::holds_alternative<Installed>(*got));
    const fs::path exe = feed.folder / "install" / "wordmere-zuno";
    EXPECT_EQ(read_file(exe), feed.installer);
    EXPECT_EQ(read_file(feed.folder / "install" / "wordmere-zuno.previous"), "the old build");
    EXPECT_EQ(restart_executable(), exe);
    EXPECT_EQ(released, (std::vector<std::string>{"module_control", "module_ui", "resource_server",
                                                  "desktop"}));
    EXPECT_TRUE(library->stopped);
    // The installer is asked for as bytes; the feed's own files as anything.
    EXPECT_EQ(feed.accepted("/dl/installer"), "application/octet-stream");
    EXPECT_EQ(feed.accepted(testing::kFeedPath + "latest.json"), "*/*");
}

TEST_F(OnlineInstall, AnswersWithoutInstalling) {
    {
        Feed feed;
        link(feed);
        feed.publish_release("0.5.1");
        const auto got = install(feed, "0.5.0");
        ASSERT_TRUE(got) << got.error().to_text();
        ASSERT_TRUE(std::holds_alternative<InstallAnswer>(*got));
        EXPECT_EQ(std::get<InstallAnswer>(*got).offered->to_string(), "0.5.1");
        EXPECT_TRUE(released.empty());
    }
    {
        Feed feed;
        link(feed);
        feed.publish_latest("0.4.20");
        const auto got = install(feed, "0.5.0");
        ASSERT_TRUE(got);
        EXPECT_FALSE(std::get<InstallAnswer>(*got).offered);
    }
}

TEST_F(OnlineInstall, RefusalsBeforeAnythingCloses) {
    struct Case {
        const char* name;
        std::function<void(Feed&, OnlineInstall&)> tamper;
        std::string_view code;
    };
    const std::vector<Case> cases = {
        {"installer one byte short",
         [](Feed& f, OnlineInstall&) {
             f.server->route("/dl/installer", body(f.installer.substr(1)));
         },
         code::core_artifact_mismatch},
        {"installer one byte long",
         [](Feed& f, OnlineInstall&) { f.server->route("/dl/installer", body(f.installer + "x")); },
         code::core_file_oversize},
        {"installer signed for other bytes",
         [](Feed& f, OnlineInstall&) {
             const auto sig = base::base64_encode(f.keys.sign("other bytes"));
             auto d = f.descriptor();
             d["updater"]["signature"] = sig;
             f.publish_descriptor(d, "0.5.0");
             f.publish_updater("0.5.0", f.server->url("/dl/installer"), sig);
         },
         code::core_signature_invalid},
        {"one byte too little room",
         [](Feed& f, OnlineInstall&) {
             const auto need = 2 * f.installer.size();
             f.runtime->settings.free_space = [need](const fs::path&) -> Result<std::uint64_t> {
                 return need - 1;
             };
         },
         code::core_space_insufficient},
        {"jobs running", [](Feed&, OnlineInstall& t) { t.library->running = 1; },
         code::core_jobs_active},
        {"the library already gone",
         [](Feed& f, OnlineInstall&) {
             f.runtime->library = [] { return std::shared_ptr<LibraryAccess>(); };
         },
         code::core_profile_closed},
        {"a build that installs nothing",
         [](Feed& f, OnlineInstall&) { f.runtime->settings.layout = InstallLayout::none; },
         code::core_updater_unconfigured},
        {"a build without a release feed",
         [](Feed& f, OnlineInstall&) { f.runtime->settings.feed_base.clear(); },
         code::core_updater_unconfigured},
    };
    for (const auto& c : cases) {
        Feed feed;
        link(feed);
        feed.publish_release();
        library->running = 0;
        released.clear();
        c.tamper(feed, *this);
        const auto got = install(feed);
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error().code, c.code) << c.name;
        EXPECT_TRUE(released.empty()) << c.name;
        EXPECT_FALSE(library->stopped) << c.name;
        EXPECT_EQ(read_file(feed.folder / "install" / "wordmere-zuno"), "the old build") << c.name;
    }
}

TEST_F(OnlineInstall, ExactlyTwiceTheInstallerIsRoomEnough) {
    Feed feed;
    link(feed);
    feed.publish_release();
    const auto need = 2 * feed.installer.size();
    feed.runtime->settings.free_space = [need](const fs::path&) -> Result<std::uint64_t> {
        return need;
    };
    EXPECT_TRUE(install(feed));
}

TEST_F(OnlineInstall, AModuleOperationThatStartedDuringTheDownload) {
    Feed feed;
    link(feed);
    feed.publish_release();
    const auto held = feed.trusted.manager->lock_module_operations();
    const auto got = install(feed);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, code::module_operation_active);
    EXPECT_TRUE(released.empty());
    EXPECT_FALSE(library->stopped);
}

TEST_F(OnlineInstall, AnInstallerRevokedDuringTheDownloadIsNoticed) {
    Feed feed;
    link(feed);
    feed.publish_release();
    auto slow = body(feed.installer);
    slow.stall_after = 10;
    slow.stall = 2s;
    feed.server->route("/dl/installer", slow);
    // Revokes the installer's digest while its body is still arriving.
    auto revoker = base::spawn("wordmere-test", [&] {
        while (!feed.requested("/dl/installer"))
            std::this_thread::sleep_for(5ms);
        const std::string artifact = feed.descriptor()["artifact"]["sha256"];
        feed.trusted.revoke({}, {artifact});
    });
    ASSERT_TRUE(revoker);
    const auto got = install(feed);
    ASSERT_TRUE(revoker->wait());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, code::module_artifact_revoked);
    EXPECT_TRUE(released.empty());
}

TEST_F(OnlineInstall, TheInstallersDownloadHasOneLimitForItsWholeTime) {
    // The feed's own requests keep their short limit; the installer has only its total time,
    // whether its bytes stop coming or merely come slowly.
    struct Case {
        const char* name;
        std::chrono::milliseconds request_timeout;
        std::chrono::milliseconds download_timeout;
        bool installed;
    };
    const std::vector<Case> cases = {
        {"a pause longer than a feed request may take", 300ms, 10s, true},
        {"a pause past the whole download's time", 10s, 300ms, false},
    };
    for (const auto& c : cases) {
        Feed feed;
        link(feed);
        feed.publish_release();
        released.clear();
        auto slow = body(feed.installer);
        slow.stall_after = 10;
        slow.stall = 1200ms;
        feed.server->route("/dl/installer", slow);
        feed.runtime->settings.request_timeout = c.request_timeout;
        feed.runtime->settings.download_timeout = c.download_timeout;
        const auto got = install(feed);
        if (c.installed) {
            ASSERT_TRUE(got) << c.name << ": " << got.error().to_text();
            EXPECT_EQ(read_file(feed.folder / "install" / "wordmere-zuno"), feed.installer)
                << c.name;
            continue;
        }
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error().code, code::core_download_timeout) << c.name;
        EXPECT_TRUE(released.empty()) << c.name;
        EXPECT_EQ(read_file(feed.folder / "install" / "wordmere-zuno"), "the old build") << c.name;
    }
}

TEST_F(OnlineInstall, AFailedInstallLeavesTheLockFreeAndWritesResumed) {
    Feed feed(InstallLayout::folder);
    link(feed);
    // Not a ZIP: the folder layout cannot unpack it once the profile is closed.
    feed.publish_release();
    const auto got = install(feed);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, code::core_install_failed);
    EXPECT_EQ(released.size(), 4u);
    EXPECT_EQ(library->resumed, 1);
    EXPECT_FALSE(library->stopped);
    EXPECT_TRUE(lock_is_free(feed.folder / "profile" / "host.lock"));
    EXPECT_EQ(read_file(feed.folder / "install" / "wordmere-zuno"), "the old build");
    EXPECT_EQ(restart_executable(), "/proc/self/exe");
}

TEST_F(OnlineInstall, AHeldProfileLockFailsTheClose) {
    Feed feed;
    link(feed);
    feed.publish_release();
    fs::create_directories(feed.folder / "profile");
    base::UniqueFd holder(::open((feed.folder / "profile" / "host.lock").c_str(),
                                 O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_EQ(::flock(holder.get(), LOCK_EX | LOCK_NB), 0);
    const auto got = install(feed);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, code::core_profile_close_failed);
    EXPECT_EQ(library->resumed, 1);
    EXPECT_EQ(read_file(feed.folder / "install" / "wordmere-zuno"), "the old build");
}

}  // namespace
}  // namespace wordmere::update
