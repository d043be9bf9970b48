/*
 * Checks which callbacks close_profile_for_core_install runs and in what order, and how it ends
 * when the profile cannot be had. Each test builds its own runtime on a temporary folder and a
 * fresh Holders, whose callbacks only write their names into a list, so no real service has to
 * run. The failing cases are a host.lock held elsewhere, which a later call gets past, and a path
 * that is no folder; both end with core_profile_close_failed.
 */
#include "wordmere/update/profile_close.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <gtest/gtest.h>

#include "update_test_support.hpp"
#include "wordmere/base/unique_fd.hpp"
#include "wordmere/model/codes/update.hpp"

namespace wordmere::update {
namespace {

namespace code = model::code;
using namespace std::chrono_literals;

struct Holders {
    std::vector<std::string> order;
    // The callbacks keep `this`, so the struct has to stay where it was built: a copy's callbacks
    // would still write into the source's `order`.
    ProfileHolders holders{
        [this] { order.push_back("module_control"); }, [this] { order.push_back("module_ui"); },
        [this] { order.push_back("resource_server"); }, [this] { order.push_back("desktop"); }};
};

TEST(ProfileClose, EmptiesTheHoldersInOrderThenTakesTheLock) {
    storage::testing::TempFolder folder;
    CoreUpdateRuntime runtime;
    runtime.capabilities = testing::caps("0.4.20");
    // Nothing creates this folder first, and the close still has to succeed.
    runtime.working_folder = folder / "profile";
    Holders h;
    auto opened = close_profile_for_core_install(runtime, h.holders);
    ASSERT_TRUE(opened) << opened.error().to_text();
    EXPECT_EQ(h.order, (std::vector<std::string>{"module_control", "module_ui", "resource_server",
                                                 "desktop"}));
}

TEST(ProfileClose, AHeldLockEndsTheWaitAfterTheWindow) {
    storage::testing::TempFolder folder;
    CoreUpdateRuntime runtime;
    runtime.capabilities = testing::caps("0.4.20");
    runtime.working_folder = folder / "profile";
    std::filesystem::create_directories(runtime.working_folder);
    // Another open file description keeps host.lock, as a closing library service would.
    base::UniqueFd holder(
        ::open((runtime.working_folder / "host.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    // An flock belongs to the open file description, not to the process, so this one conflicts
    // even with an open made by the same test.
    ASSERT_EQ(::flock(holder.get(), LOCK_EX | LOCK_NB), 0);
    Holders h;
    auto got = close_profile_for_core_install(runtime, h.holders, {10ms, 300ms});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, code::core_profile_close_failed);

    // Once the holder lets go, the close succeeds.
    holder = base::UniqueFd();
    // Closing the last descriptor of that description dropped its flock.
    EXPECT_TRUE(close_profile_for_core_install(runtime, h.holders, {10ms, 300ms}));
}

TEST(ProfileClose, AnotherFailureEndsAtOnce) {
    storage::testing::TempFolder folder;
    CoreUpdateRuntime runtime;
    runtime.capabilities = testing::caps("0.4.20");
    // A file where the profile folder should be cannot be opened as a profile.
    runtime.working_folder = folder / "profile";
    testing::write_file(runtime.working_folder, "not a folder");
    Holders h;
    const auto got = close_profile_for_core_install(runtime, h.holders, {10ms, 2s});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, code::core_profile_close_failed);
}

}  // namespace
}  // namespace wordmere::update
