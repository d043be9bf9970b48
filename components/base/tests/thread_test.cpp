#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <stdexcept>
#include <string>

#include "thread_names.hpp"
#include "wordmere/base/thread.hpp"

namespace {

using wordmere::base::spawn;
using wordmere::base::TaskError;
using wordmere::base::ThreadName;
using wordmere::base::testing::kImpossibleStack;
using wordmere::base::testing::threads_named;

TEST(Thread, ANamedThreadOfItsOwn) {
    std::promise<void> gate;
    auto thread = spawn("wm-test-own", [wait = gate.get_future()] {
        wait.wait();
        return std::string("done");
    });
    ASSERT_TRUE(thread);
    EXPECT_EQ(threads_named("wm-test-own"), 1);
    EXPECT_FALSE(thread->ready());
    gate.set_value();
    EXPECT_EQ(thread->wait(), "done");
}

TEST(Thread, JoinedWhenDestroyed) {
    bool finished = false;
    {
        std::promise<void> gate;
        auto thread = spawn("wm-test-join", [&, wait = gate.get_future()] {
            wait.wait();
            finished = true;
        });
        ASSERT_TRUE(thread);
        gate.set_value();
    }
    EXPECT_TRUE(finished);
}

TEST(Thread, AThrowingBodyReportsFailure) {
    auto thread = spawn("wm-test-fail", []() -> int { throw std::runtime_error("boom"); });
    ASSERT_TRUE(thread);
    EXPECT_EQ(thread->wait(), std::unexpected(TaskError::failed));
}

TEST(Thread, TheStackSizeIsTheOnesAsked) {
    auto thread = spawn("wm-test-stack",
                        [] {
                            pthread_attr_t attr;
                            std::size_t size = 0;
                            if (pthread_getattr_np(pthread_self(), &attr) != 0) return size;
                            pthread_attr_getstacksize(&attr, &size);
                            pthread_attr_destroy(&attr);
                            return size;
                        },
                        {.stack_bytes = 8 * 1024 * 1024});
    ASSERT_TRUE(thread);
    EXPECT_EQ(thread->wait(), 8u * 1024 * 1024);
}

TEST(Thread, NoThreadToBeHadDestroysTheBodyUnrun) {
    auto held = std::make_shared<int>(0);
    bool ran = false;
    auto thread =
        spawn("wm-test-none", [held, &ran] { ran = true; }, {.stack_bytes = kImpossibleStack});
    ASSERT_FALSE(thread);
    EXPECT_EQ(thread.error(), TaskError::no_thread);
    EXPECT_EQ(held.use_count(), 1);
    EXPECT_FALSE(ran);
}

TEST(Thread, NamesAreCheckedWhenCompiled) {
    constexpr ThreadName longest("wordmere-typos!");  // 15 bytes
    EXPECT_EQ(longest.view(), "wordmere-typos!");
    static_assert(!std::is_constructible_v<ThreadName, const char(&)[17]>);
    static_assert(!std::is_constructible_v<ThreadName, const char(&)[1]>);
}

}  // namespace
