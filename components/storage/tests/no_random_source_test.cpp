// Storage without a random source: what needs fresh names or ids fails as an I/O failure of the
// operation, and nothing aborts. The kernel's source and the crypto library's generator are both
// stood in for here, in this test program only: while `gone` is set, neither gives a byte.

#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <string>

#include <gtest/gtest.h>

#include "wordmere/storage/atomic_file.hpp"
#include "wordmere/storage/package_writer.hpp"
#include "wordmere/storage/testing/package_fixture.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"

namespace {
std::atomic<bool> gone{false};
}  // namespace

extern "C" ssize_t getrandom(void* buffer, std::size_t length, unsigned int flags) {
    if (gone.load()) {
        errno = ENOSYS;
        return -1;
    }
    return ::syscall(SYS_getrandom, buffer, length, flags);
}

extern "C" int RAND_bytes(unsigned char* buffer, int length) {
    if (gone.load()) return 0;
    using Real = int (*)(unsigned char*, int);
    static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "RAND_bytes"));
    return real != nullptr ? real(buffer, length) : 0;
}

namespace wordmere::storage {
namespace {

namespace fs = std::filesystem;
using testing::sample_entry;
using testing::TempFolder;

struct NoRandomSource {
    NoRandomSource() { gone = true; }
    ~NoRandomSource() { gone = false; }
};

TEST(NoRandomSource, TheWriterFailsAsAnIoFailure) {
    TempFolder dir;
    auto writer =
        PackageWriter::create(dir / "staging", model::PackageMetadata::make("dict", "v1"));
    ASSERT_TRUE(writer.has_value()) << writer.error().to_text();
    ASSERT_TRUE(writer->entry(sample_entry("a", "alpha")).has_value());
    // More than the writer holds in memory: it goes through a temporary file of a random name.
    testing::write_file(dir / "large", std::string((std::size_t(1) << 20) + 1, 'x'));
    {
        const NoRandomSource none;
        const auto resource = writer->resource("large.bin", dir / "large");
        ASSERT_FALSE(resource.has_value());
        EXPECT_EQ(resource.error().code, model::code::io_error);
        // The new entries' ids are random.
        const auto finished = std::move(*writer).finish();
        ASSERT_FALSE(finished.has_value());
        EXPECT_EQ(finished.error().code, model::code::io_error);
    }
    EXPECT_FALSE(fs::exists(dir / "staging" / "manifest.json"));
}

TEST(NoRandomSource, NoTemporaryFolderIsMade) {
    TempFolder dir;
    const NoRandomSource none;
    auto made = create_temp_dir("t", "", 6, dir.path());
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(AppError::from_io_error(made.error()).code, model::code::io_error);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace wordmere::storage
