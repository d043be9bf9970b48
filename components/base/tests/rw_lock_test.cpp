#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "wordmere/base/rw_lock.hpp"

namespace {

using namespace std::chrono_literals;
using wordmere::base::WriterPreferringMutex;

TEST(WriterPreferringMutex, ReadersShareAndAWriterIsAlone) {
    WriterPreferringMutex lock;
    std::shared_lock a(lock);
    EXPECT_TRUE(lock.try_lock_shared());  // a second reader gets in beside the first
    lock.unlock_shared();
    EXPECT_FALSE(lock.try_lock());
    a.unlock();
    std::unique_lock w(lock);
    EXPECT_FALSE(lock.try_lock_shared());
    EXPECT_FALSE(lock.try_lock());
}

TEST(WriterPreferringMutex, AWaitingWriterKeepsNewReadersOut) {
    WriterPreferringMutex lock;
    std::shared_lock reader(lock);
    std::atomic<bool> wrote = false;
    std::thread writer([&] {
        std::unique_lock w(lock);
        wrote = true;
    });
    // Until the writer is seen waiting, a new reader may still get in; afterwards none does.
    while (lock.try_lock_shared()) {
        lock.unlock_shared();
        std::this_thread::yield();
    }
    EXPECT_FALSE(wrote);
    std::atomic<bool> late_read = false;
    std::thread late([&] {
        std::shared_lock r(lock);
        late_read = true;
        EXPECT_TRUE(wrote);  // the reader that came after the writer got in after it
    });
    reader.unlock();
    writer.join();
    late.join();
    EXPECT_TRUE(late_read);
}

}  // namespace
