/*
 * Checks the queue that carries engine notifications from the threads that post them to one
 * consuming thread. The first test lets three producers post while the consumer drains in batches,
 * and requires that nothing is lost and that each producer's posts keep their own order, however
 * they interleave. The second checks what ends a wait and what it then returns: true when a
 * notification is queued, false after a time-out or a bare wake.
 */
#include "ui/notification_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "engine/updater.h"

namespace {

using namespace std::chrono_literals;

CEngineNotification Notification(EEngineEvent event, std::uint32_t code, std::uint8_t first = 0,
                                 std::uint8_t second = 0) {
    CEngineNotification notification;
    notification.Event = event;
    notification.Code = code;
    notification.Data = {first, second};
    notification.DataLength = 2;
    return notification;
}

TEST(NotificationQueue, HandsOverEveryNotificationOfEachProducerInOrder) {
    CNotificationQueue queue;
    constexpr int kProducers = 3;
    constexpr int kEach = 500;
    std::vector<std::thread> producers;
    for (int producer = 0; producer < kProducers; ++producer) {
        producers.emplace_back([&queue, producer] {
            for (int i = 0; i < kEach; ++i) {
                // Code says who posted it, the data bytes count the posts.
                queue.PostNotification(Notification(EEngineEvent::Response, producer,
                                                    static_cast<std::uint8_t>(i & 0xFF),
                                                    static_cast<std::uint8_t>(i >> 8)));
            }
        });
    }

    // The next count expected from each producer, indexed by Code. Order is checked per producer
    // only, because the threads may interleave in any way.
    std::vector<int> nextIndex(kProducers, 0);
    int received = 0;
    // Bounds the loop: if a notification were lost, the count would never be reached, and the test
    // would hang instead of failing at the total below.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (received < kProducers * kEach && std::chrono::steady_clock::now() < deadline) {
        if (!queue.WaitForNotification(100ms)) {
            continue;
        }
        for (const CEngineNotification& n : queue.TakeAll()) {
            ASSERT_LT(n.Code, static_cast<std::uint32_t>(kProducers));
            // Joins the low and high byte again: post 300 was sent as 44 and 1, and 44 | 256 gives
            // 300. One byte alone would repeat after 256 posts.
            const int index = n.Data[0] | (n.Data[1] << 8);
            EXPECT_EQ(index, nextIndex[n.Code]) << "producer " << n.Code;
            nextIndex[n.Code] = index + 1;
            ++received;
        }
    }
    for (std::thread& producer : producers) {
        producer.join();
    }
    EXPECT_EQ(received, kProducers * kEach);
    EXPECT_EQ(queue.Size(), 0u);
}

TEST(NotificationQueue, WaitEndsOnPostOnWakeOrOnTimeOut) {
    CNotificationQueue queue;

    // Nothing queued: the wait runs out and reports nothing.
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(queue.WaitForNotification(50ms));
    // Ten milliseconds less than the wait asked for, which leaves room for timer rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 40ms);

    // A post from the worker's side ends a long wait early.
    start = std::chrono::steady_clock::now();
    std::thread poster([&queue] {
        std::this_thread::sleep_for(50ms);
        queue.PostNotification(Notification(EEngineEvent::TransmitFailure, READ_BOOT_INFO));
    });
    EXPECT_TRUE(queue.WaitForNotification(20s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    poster.join();
    EXPECT_EQ(queue.TakeAll().size(), 1u);

    // A wake ends it too, with nothing to take.
    start = std::chrono::steady_clock::now();
    std::thread waker([&queue] {
        std::this_thread::sleep_for(50ms);
        queue.Wake();
    });
    EXPECT_FALSE(queue.WaitForNotification(20s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    waker.join();

    // A wake is used up by the wait it ended.
    start = std::chrono::steady_clock::now();
    EXPECT_FALSE(queue.WaitForNotification(50ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 40ms);
}

}  // namespace
