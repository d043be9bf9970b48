#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "wordmere/base/hex.hpp"
#include "wordmere/base/sha256.hpp"

namespace wordmere::base {
namespace {

constexpr std::string_view kAbc =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr std::string_view kEmpty =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// An anonymous file holding `bytes`, its position at the end.
int file_with(std::string_view bytes) {
    const int fd = ::memfd_create("sha256-test", MFD_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    return fd;
}

TEST(Sha256, KnownDigests) {
    EXPECT_EQ(sha256_hex("abc"), kAbc);
    EXPECT_EQ(sha256_hex(""), kEmpty);
    const auto raw = sha256(std::as_bytes(std::span("abc", 3)));
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(to_hex(*raw), kAbc);
}

TEST(Sha256, AContextDigestsPiecesAndStartsOverAfterEachFinish) {
    Sha256 context;
    context.update("a");
    context.update(std::string_view());
    context.update(std::as_bytes(std::span("bc", 2)));
    EXPECT_EQ(context.finish_hex(), kAbc);
    EXPECT_EQ(context.finish_hex(), kEmpty);
    context.update("abc");
    EXPECT_EQ(context.finish_hex(), kAbc);
}

TEST(Sha256, ADescriptorIsReadFromItsPositionOrFromItsStart) {
    const int fd = file_with("xyzabc");
    ASSERT_EQ(::lseek(fd, 3, SEEK_SET), 3);
    const auto rest = sha256_of_fd(fd, {.chunk_bytes = 2});
    ASSERT_TRUE(rest.has_value());
    EXPECT_EQ(rest->hex, kAbc);
    EXPECT_EQ(rest->bytes, 3u);
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 6);

    ASSERT_EQ(::lseek(fd, 1, SEEK_SET), 1);
    const auto whole = sha256_of_fd(fd, {.from = ReadFrom::start, .chunk_bytes = 4});
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(whole->hex, sha256_hex("xyzabc"));
    EXPECT_EQ(whole->bytes, 6u);
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 1);  // the caller's position stays
    ::close(fd);
}

TEST(Sha256, ADescriptorStopsAtItsLimitAtItsHookAndAtAFailedRead) {
    const int fd = file_with("abcdef");
    const auto at_limit = sha256_of_fd(fd, {.from = ReadFrom::start, .max_bytes = 6});
    EXPECT_TRUE(at_limit.has_value());
    const auto over = sha256_of_fd(fd, {.from = ReadFrom::start, .max_bytes = 5});
    EXPECT_EQ(over.error(), std::errc::file_too_large);

    int asked = 0;
    const auto stopped = sha256_of_fd(
        fd, {.from = ReadFrom::start, .chunk_bytes = 2, .stop = [&] { return ++asked == 2; }});
    EXPECT_EQ(stopped.error(), std::errc::operation_canceled);
    EXPECT_EQ(asked, 2);
    ::close(fd);

    const int dir = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const auto failed = sha256_of_fd(dir);
    EXPECT_EQ(failed.error(), std::errc::is_a_directory);
    ::close(dir);
}

}  // namespace
}  // namespace wordmere::base
