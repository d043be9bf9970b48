#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "wordmere/base/unique_fd.hpp"

namespace {

using wordmere::base::UniqueFd;

bool is_open(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

UniqueFd open_null() {
    return UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
}

TEST(UniqueFd, ClosesOnceWhenItGoes) {
    int raw = -1;
    {
        UniqueFd fd = open_null();
        ASSERT_TRUE(fd);
        raw = fd.get();
        UniqueFd moved = std::move(fd);
        EXPECT_FALSE(fd);
        EXPECT_EQ(moved.get(), raw);
        EXPECT_TRUE(is_open(raw));
    }
    EXPECT_FALSE(is_open(raw));
}

TEST(UniqueFd, ReleaseResetAndAssign) {
    UniqueFd fd = open_null();
    const int released = fd.release();
    EXPECT_FALSE(fd);
    EXPECT_TRUE(is_open(released));
    fd.reset(released);
    EXPECT_EQ(fd.get(), released);
    UniqueFd other = open_null();
    const int second = other.get();
    fd = std::move(other);  // the first is closed
    EXPECT_FALSE(is_open(released));
    EXPECT_EQ(fd.get(), second);
    fd.reset();
    EXPECT_FALSE(is_open(second));
}

TEST(UniqueFd, CloseReportsTheError) {
    UniqueFd fd = open_null();
    EXPECT_EQ(fd.close(), 0);
    EXPECT_EQ(fd.close(), 0);  // nothing held
    UniqueFd stale(open_null().release());
    ::close(stale.get());  // closed behind its back
    EXPECT_EQ(stale.close(), EBADF);
}

}  // namespace
