/*
 * Checks a fixed pool of named threads through the tasks it hands back: `submit` gives a `Task`
 * whose `wait` yields the result or a `TaskError`, while `post` gives nothing to wait on. The
 * cases cover results, exceptions, stopping with work queued and a pool that got no threads. Where
 * order matters, a pool of one thread makes it certain.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "thread_names.hpp"
#include "wordmere/base/executor.hpp"

namespace {

using wordmere::base::Executor;
using wordmere::base::Task;
using wordmere::base::TaskError;
using wordmere::base::ThreadName;
using wordmere::base::testing::kImpossibleStack;
using wordmere::base::testing::threads_named;

TEST(Executor, TasksReturnTheirResults) {
    Executor pool("wm-test-pool", 3);
    ASSERT_EQ(pool.size(), 3u);
    std::vector<Task<int>> tasks;
    for (int i = 0; i < 100; ++i)
        tasks.push_back(pool.submit([i] { return i * i; }));
    auto text = pool.submit([] { return std::string("слово"); });
    std::atomic<int> ran = 0;
    auto nothing = pool.submit([&] { ++ran; });
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(tasks[i].wait(), i * i);
    EXPECT_EQ(text.wait(), "слово");
    EXPECT_TRUE(nothing.wait());
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(nothing.valid());  // waited once
    EXPECT_EQ(nothing.wait(), std::unexpected(TaskError::abandoned));
}

TEST(Executor, ThreadsCarryTheirName) {
    Executor pool("wm-test-named", 2);
    EXPECT_EQ(threads_named("wm-test-named"), 2);
    // The work runs on one of them.
    auto name = pool.submit([] {
        // Linux limits a thread name to 16 bytes with its terminating NUL; the 13 characters used
        // here fit.
        char buffer[16] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        return std::string(buffer);
    });
    EXPECT_EQ(name.wait(), "wm-test-named");
}

TEST(Executor, AThrowingTaskFailsAlone) {
    Executor pool("wm-test-throw", 1);
    auto bad = pool.submit([]() -> int { throw std::runtime_error("boom"); });
    // A posted task has no `Task` to carry its exception, and an int is no `std::exception`, yet
    // the thread must survive it.
    pool.post([] { throw 42; });
    auto good = pool.submit([] { return 1; });
    EXPECT_EQ(bad.wait(), std::unexpected(TaskError::failed));
    EXPECT_EQ(good.wait(), 1);  // the same thread goes on
}

TEST(Executor, StopDropsTheQueueAndJoinsWhatRuns) {
    // `running` reports that the first task has started and `gate` holds it there, which keeps the
    // only thread busy and everything after it queued.
    std::promise<void> gate;
    std::promise<void> running;
    auto pool = std::make_unique<Executor>(ThreadName("wm-test-stop"), 1);
    bool finished = false;
    auto busy = pool->submit([&, wait = gate.get_future()] {
        running.set_value();
        wait.wait();
        finished = true;
        return 7;
    });
    auto queued = pool->submit([] { return 8; });
    std::promise<void> posted_dropped;
    // Signals when the closure holding it is destroyed. It sits behind a `shared_ptr` so that
    // copies of the closure share one guard; setting the promise twice would throw.
    struct Guard {
        std::promise<void>* dropped;
        ~Guard() {
            if (dropped) dropped->set_value();
        }
    };
    pool->post([g = std::make_shared<Guard>(&posted_dropped)] {});
    // Stopping before the first task has started could drop it with the rest of the queue.
    running.get_future().wait();

    // Destroying the pool waits for the running task, which waits for the gate. Done on this
    // thread, it would never reach the line that opens the gate.
    std::thread stopper([&] { pool.reset(); });
    // Dropped before the running task ends: the stopper does not wait to drop them.
    EXPECT_EQ(queued.wait(), std::unexpected(TaskError::abandoned));
    posted_dropped.get_future().wait();
    gate.set_value();
    stopper.join();
    EXPECT_TRUE(finished);  // joined: the running task's writes are seen
    EXPECT_EQ(busy.wait(), 7);
}

TEST(Executor, AStoppedExecutorRefusesWork) {
    Executor pool("wm-test-late", 1);
    // A second stop must be harmless.
    pool.stop();
    pool.stop();
    EXPECT_EQ(pool.submit([] { return 1; }).wait(), std::unexpected(TaskError::abandoned));
}

TEST(Executor, NoThreadToBeHad) {
    Executor pool("wm-test-none", 2, {.stack_bytes = kImpossibleStack});
    EXPECT_EQ(pool.size(), 0u);
    bool ran = false;
    auto task = pool.submit([&] { ran = true; });
    // With no thread to run it, the task is finished on return, and its error differs from that of
    // a stopped pool.
    EXPECT_TRUE(task.ready());
    EXPECT_EQ(task.wait(), std::unexpected(TaskError::no_thread));
    auto dropped = std::make_shared<int>(0);
    pool.post([dropped] {});
    // The closure held the second reference, so a count of 1 proves it is gone.
    EXPECT_EQ(dropped.use_count(), 1);  // destroyed unrun, at once
    EXPECT_FALSE(ran);
}

TEST(Executor, TasksMaySubmitMore) {
    Executor pool("wm-test-nest", 2);
    // The outer task returns the inner one without waiting on it, so no pool thread blocks on
    // another task; the test waits twice instead.
    auto outer = pool.submit([&] { return pool.submit([] { return 5; }); });
    auto inner = outer.wait();
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->wait(), 5);
}

TEST(Executor, ErrorsAreDescribed) {
    for (auto e : {TaskError::no_thread, TaskError::failed, TaskError::abandoned})
        EXPECT_FALSE(wordmere::base::describe(e).empty());
}

}  // namespace
