/*
 * Drives the bounded channel from both ends and pins down what each call returns when the queue is
 * full, empty or closed. Closing works differently by side: once the last sender goes the receiver
 * still drains the queue, while a receiver that goes takes the queued values with it and refuses
 * senders. The first cases stay on one thread; the later ones move an end onto another thread to
 * check blocking, waking and order. A wait of one hour stands for one that must end early, so a
 * missed wake-up shows as a hang.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "wordmere/base/channel.hpp"

namespace {

using namespace std::chrono_literals;
using wordmere::base::make_channel;
using wordmere::base::Receiver;
using wordmere::base::RecvError;
using wordmere::base::Sender;
using wordmere::base::SendError;

TEST(Channel, HoldsItsCapacityAndNoMore) {
    auto [tx, rx] = make_channel<int>(2);
    EXPECT_TRUE(tx.try_send(1));
    EXPECT_TRUE(tx.try_send(2));
    EXPECT_EQ(tx.try_send(3), std::unexpected(SendError::full));
    EXPECT_EQ(rx.recv(), 1);  // first in, first out
    EXPECT_TRUE(tx.try_send(4));
    EXPECT_EQ(rx.try_recv(), 2);
    EXPECT_EQ(rx.try_recv(), 4);
    EXPECT_EQ(rx.try_recv(), std::unexpected(RecvError::empty));
    EXPECT_FALSE(tx.closed());

    auto [one, one_rx] = make_channel<int>(0);  // taken as one place
    EXPECT_TRUE(one.try_send(1));
    EXPECT_EQ(one.try_send(2), std::unexpected(SendError::full));
}

TEST(Channel, TheLastSenderGoingClosesAfterTheQueueIsDrained) {
    auto [tx, rx] = make_channel<std::string>(4);
    {
        Sender<std::string> copy = tx;
        ASSERT_TRUE(copy.send("a"));
        ASSERT_TRUE(tx.send("b"));
        // Gives up one of two senders. The channel stays open through `copy`, so a drained queue
        // reads `empty` here and `closed` only after the block ends.
        tx.reset();
        EXPECT_EQ(rx.recv(), "a");
        EXPECT_EQ(rx.recv_for(1h), "b");
        EXPECT_EQ(rx.try_recv(), std::unexpected(RecvError::empty));  // a copy is still there
    }
    EXPECT_EQ(rx.recv(), std::unexpected(RecvError::closed));
    EXPECT_EQ(rx.try_recv(), std::unexpected(RecvError::closed));
    EXPECT_EQ(rx.recv_for(1h), std::unexpected(RecvError::closed));
}

TEST(Channel, TheReceiverGoingClosesForEverySender) {
    auto [tx, rx] = make_channel<std::shared_ptr<int>>(4);
    // The use count tells who still holds the value: 2 while a copy is queued, 1 when only the
    // test does.
    auto value = std::make_shared<int>(7);
    ASSERT_TRUE(tx.try_send(value));
    Sender<std::shared_ptr<int>> copy = tx;
    { auto gone = std::move(rx); }
    EXPECT_EQ(value.use_count(), 1);  // what was queued went with the receiver
    EXPECT_TRUE(tx.closed());
    EXPECT_TRUE(copy.closed());
    EXPECT_EQ(tx.try_send(value), std::unexpected(SendError::closed));
    EXPECT_EQ(copy.send(value), std::unexpected(SendError::closed));
    // Still 1: neither refused send left a copy behind in the channel.
    EXPECT_EQ(value.use_count(), 1);
}

TEST(Channel, ClosingTheReceiverKeepsWhatIsQueued) {
    auto [tx, rx] = make_channel<int>(4);
    ASSERT_TRUE(tx.try_send(1));
    rx.close();
    EXPECT_EQ(tx.try_send(2), std::unexpected(SendError::closed));
    EXPECT_EQ(rx.recv(), 1);
    tx.reset();
    EXPECT_EQ(rx.recv(), std::unexpected(RecvError::closed));
}

TEST(Channel, HalvesOfNoChannelReadClosed) {
    Sender<int> tx;
    Receiver<int> rx;
    EXPECT_TRUE(tx.closed());
    EXPECT_EQ(tx.try_send(1), std::unexpected(SendError::closed));
    EXPECT_EQ(tx.send(1), std::unexpected(SendError::closed));
    EXPECT_EQ(rx.recv(), std::unexpected(RecvError::closed));
    EXPECT_EQ(rx.recv_for(1ms), std::unexpected(RecvError::closed));
}

TEST(Channel, TimedReceive) {
    auto [tx, rx] = make_channel<int>(1);
    EXPECT_EQ(rx.recv_for(1ms), std::unexpected(RecvError::timed_out));
    // A zero timeout on an empty queue reports `timed_out`, not the `empty` that `try_recv` gives;
    // with an item queued it delivers it, as below.
    EXPECT_EQ(rx.recv_for(0ms), std::unexpected(RecvError::timed_out));
    ASSERT_TRUE(tx.try_send(5));
    EXPECT_EQ(rx.recv_for(0ms), 5);
    // The closure takes over the only sender, so the end of the thread also closes the channel,
    // which the last receive relies on.
    std::thread later([tx = std::move(tx)]() mutable { ASSERT_TRUE(tx.send(6)); });
    EXPECT_EQ(rx.recv_for(1h), 6);
    later.join();
    EXPECT_EQ(rx.recv_for(1h), std::unexpected(RecvError::closed));
}

TEST(Channel, WaitersWakeWhenTheOtherEndGoes) {
    {
        auto [tx, rx] = make_channel<int>(1);
        // The thread may reach `recv` before or after the sender goes; both orders must end in
        // `closed`.
        std::thread receiver([rx = std::move(rx)]() mutable {
            EXPECT_EQ(rx.recv(), std::unexpected(RecvError::closed));
        });
        tx.reset();
        receiver.join();
    }
    {
        auto [tx, rx] = make_channel<int>(1);
        ASSERT_TRUE(tx.try_send(1));
        // The single place is already taken, so this send cannot succeed and can end only through
        // the receiver going.
        std::thread sender([tx = std::move(tx)]() mutable {
            EXPECT_EQ(tx.send(2), std::unexpected(SendError::closed));  // full until rx goes
        });
        { auto gone = std::move(rx); }
        sender.join();
    }
}

TEST(Channel, ManyProducersThroughFewPlaces) {
    constexpr int kProducers = 8;
    constexpr int kEach = 2000;
    auto [tx, rx] = make_channel<std::pair<int, int>>(3);
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        // Each thread captures its own copy of the sender and drops it when it is done.
        producers.emplace_back([p, tx]() mutable {
            for (int i = 0; i < kEach; ++i)
                ASSERT_TRUE(tx.send({p, i}));
        });
    }
    // Without this the test's own sender would keep the channel open and the receive loop below
    // would never end.
    tx.reset();
    // `next[p]` is the number due from producer p: after {2, 0} it is 1, so {2, 2} arriving before
    // {2, 1} fails. Producers may interleave freely.
    std::vector<int> next(kProducers, 0);
    int received = 0;
    while (auto item = rx.recv()) {
        const auto [p, i] = *item;
        EXPECT_EQ(i, next[p]) << "producer " << p;  // each producer's order kept
        next[p] = i + 1;
        ++received;
    }
    for (auto& t : producers)
        t.join();
    // The order check catches a gap or a repeat, but items missing from a producer's tail show
    // only in this total of 16000.
    EXPECT_EQ(received, kProducers * kEach);
}

}  // namespace
