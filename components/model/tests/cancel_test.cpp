/*
 * Checks that copies of a cancel token act as one, across threads too, and that a listener runs at
 * most once, can be removed, and may outlive its token.
 */
#include <thread>

#include <gtest/gtest.h>

#include "wordmere/model/cancel.hpp"

namespace wordmere::model {
namespace {

TEST(CancelToken, CopiesShareOneFlag) {
    CancelToken token;
    const CancelToken before = token;
    EXPECT_TRUE(token.check().has_value());
    token.cancel();
    token.cancel();
    // A copy taken after the cancel is cancelled too, while a newly made token has its own state.
    const CancelToken after = token;
    EXPECT_TRUE(before.is_cancelled());
    EXPECT_TRUE(after.is_cancelled());
    const auto r = after.check();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_text(), "cancelled: Операция отменена");
    EXPECT_FALSE(CancelToken().is_cancelled());
}

TEST(CancelToken, SeenFromAnotherThread) {
    CancelToken token;
    std::thread t([copy = token] {
        // If the cancel did not reach the copy, this loop would never end and join would hang.
        while (!copy.is_cancelled())
            std::this_thread::yield();
    });
    token.cancel();
    t.join();
}

TEST(CancelToken, ListenersRunOnceAndCanBeRemoved) {
    CancelToken token;
    int first = 0, second = 0;
    auto l1 = token.on_cancel([&] { ++first; });
    {
        // Leaving the scope destroys l2, which removes its callback before the cancel.
        auto l2 = token.on_cancel([&] { ++second; });
    }
    token.cancel();
    token.cancel();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    int late = 0;
    // The token is already cancelled, so the callback runs inside this call.
    auto l3 = token.on_cancel([&] { ++late; });
    EXPECT_EQ(late, 1);
}

TEST(CancelToken, ListenerOutlivingTokenIsHarmless) {
    CancelToken::Listener l;
    {
        CancelToken token;
        l = token.on_cancel([] {});
    }
    l.reset();
}

}  // namespace
}  // namespace wordmere::model
