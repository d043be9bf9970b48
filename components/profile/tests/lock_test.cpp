/*
 * Checks the two locks that guard a profile: an operation lock in a file beside it and a host lock
 * inside it. The operation lock is taken first and handed to open_host_lock, which then owns it
 * whether it succeeds or fails. Rivals come from this process and from a child process that holds
 * the file with flock.
 */
#include "wordmere/profile/lock.hpp"

#include <gtest/gtest.h>

#include "profile_fixture.hpp"
#include "wordmere/base/sha256.hpp"
#include "wordmere/model/error_codes.hpp"

namespace wordmere::profile {
namespace {

namespace fs = std::filesystem;
namespace code = model::code;
using storage::testing::TempFolder;
using testing::LockHolder;

TEST(ProfileKey, DigestOfTheFinalNameOnly) {
    const std::string expected =
        ".wordmere-profile-" +
        base::sha256_hex(R"({"encoding":"unix_bytes","value":"cHJvZmlsZQ=="})").value();
    EXPECT_EQ(profile_key("/a/profile").value(), expected);
    // The parent folders do not enter the key, so it names a file or folder only in combination
    // with the profile's own parent.
    EXPECT_EQ(profile_key("/b/c/profile").value(), expected);
    EXPECT_NE(profile_key("/a/other").value(), expected);
    const auto none = profile_key("/");
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().code, code::invalid_profile);
    EXPECT_EQ(none.error().message, "Некорректный профиль");
}

TEST(OperationLock, ASecondLockFailsUntilTheFirstCloses) {
    TempFolder tmp;
    const fs::path profile = tmp / "profile";
    auto first = lock_profile_operation(profile);
    ASSERT_TRUE(first.has_value()) << first.error().to_text();
    EXPECT_TRUE(fs::exists(tmp / (profile_key(profile).value() + ".lock")));
    // The rival is in the same process, so the lock must conflict between two separate opens and
    // not just between processes.
    const auto second = lock_profile_operation(profile);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().code, code::profile_in_use);
    EXPECT_EQ(second.error().message, "Профиль занят другой операцией");
    first->reset();
    // The file left behind is reused; its presence alone means nothing.
    EXPECT_TRUE(lock_profile_operation(profile).has_value());
}

TEST(OperationLock, SameNameInTwoParentsLocksTwice) {
    TempFolder tmp;
    fs::create_directories(tmp / "a");
    fs::create_directories(tmp / "b");
    // Both keys are equal here. The locks do not collide because each lock file lies in its own
    // parent.
    auto a = lock_profile_operation(tmp / "a" / "profile");
    auto b = lock_profile_operation(tmp / "b" / "profile");
    EXPECT_TRUE(a.has_value());
    EXPECT_TRUE(b.has_value());
}

TEST(OperationLock, HeldByAnotherProcessUntilItEnds) {
    TempFolder tmp;
    const fs::path profile = tmp / "profile";
    // The constructor returns only after the child has reported its attempt, so the next line does
    // not race with it.
    LockHolder child(tmp / (profile_key(profile).value() + ".lock"));
    EXPECT_EQ(lock_profile_operation(profile).error().code, code::profile_in_use);
    // The child is killed and waited for, so its descriptor is closed before the lock is tried
    // again.
    child.stop();
    EXPECT_TRUE(lock_profile_operation(profile).has_value());
}

TEST(OperationLock, ARootHasNoParent) {
    const auto r = lock_profile_operation("/");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, code::invalid_profile);
    EXPECT_EQ(r.error().message, "У профиля нет родителя");
}

TEST(HostLock, HeldElsewhereFailsAndReleasesTheOperationLock) {
    TempFolder tmp;
    const fs::path profile = tmp / "profile";
    fs::create_directories(profile);
    {
        // The result owns both locks. It has to go out of scope before the child below can take
        // host.lock.
        auto held = open_host_lock(profile, lock_profile_operation(profile).value());
        ASSERT_TRUE(held.has_value()) << held.error().to_text();
        EXPECT_TRUE(fs::exists(profile / "host.lock"));
    }
    LockHolder child(profile / "host.lock");
    const auto r = open_host_lock(profile, lock_profile_operation(profile).value());
    ASSERT_FALSE(r.has_value());
    // A host lock held elsewhere is an I/O error, unlike the profile_in_use of the operation lock.
    EXPECT_EQ(r.error().code, code::io_error);
    // The operation lock was moved into the failed call, so this succeeds only if that call let go
    // of it.
    EXPECT_TRUE(lock_profile_operation(profile).has_value());
}

TEST(HostLock, AMissingProfileFolderIsAnIoFailure) {
    TempFolder tmp;
    const fs::path profile = tmp / "profile";
    // open_host_lock does not create the profile folder, while the operation lock needs only its
    // parent.
    const auto r = open_host_lock(profile, lock_profile_operation(profile).value());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, code::file_not_found);
    EXPECT_TRUE(lock_profile_operation(profile).has_value());
}

}  // namespace
}  // namespace wordmere::profile
