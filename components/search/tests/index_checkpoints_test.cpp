#include "index/phase_checkpoints.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "wordmere/storage/testing/temp_folder.hpp"

namespace wordmere::search::detail {
namespace {

using storage::DatabaseConnection;
using storage::testing::TempFolder;

class PhaseCheckpointsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto conn = DatabaseConnection::open(path_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        ASSERT_TRUE(conn);
        writer_ = std::move(*conn);
        ASSERT_TRUE(
            writer_.execute_batch("PRAGMA journal_mode=WAL;PRAGMA synchronous=NORMAL;"
                                  "CREATE TABLE t(b BLOB);"));
    }
    // Commits of 1 MiB each, as many as `mib`: 256 WAL frames a commit.
    void write_mib(int mib) {
        for (int i = 0; i < mib; ++i) {
            ASSERT_TRUE(writer_.execute_batch("INSERT INTO t VALUES(zeroblob(1048576))"));
        }
    }
    std::uintmax_t file_mib() const { return std::filesystem::file_size(path_) >> 20; }

    TempFolder tmp_;
    std::filesystem::path path_ = tmp_ / "search.sqlite";
    DatabaseConnection writer_;
};

// 40 MiB pass the thread's mark (32 MiB of WAL) but not the writer's (128 MiB): only the thread
// can have copied them into the file. Afterwards the writer checkpoints by itself again.
TEST_F(PhaseCheckpointsTest, TheThreadCopiesTheWalBackAndHandsTheWriterItsCheckpointsBack) {
    ASSERT_TRUE(writer_.execute_batch("PRAGMA wal_autocheckpoint=8192;"));
    {
        auto checkpoints = PhaseCheckpoints::start(writer_, path_);
        ASSERT_NE(checkpoints, nullptr);
        write_mib(40);
    }
    EXPECT_GE(file_mib(), 32u);

    const auto before = file_mib();
    write_mib(40);
    EXPECT_GE(file_mib(), before + 32);
}

TEST_F(PhaseCheckpointsTest, GivesNothingWhenItCannotOpenTheDatabase) {
    EXPECT_EQ(PhaseCheckpoints::start(writer_, tmp_ / "missing" / "search.sqlite"), nullptr);
}

}  // namespace
}  // namespace wordmere::search::detail
