/*
 * Checks that the owner of a group of threads waits for them all, in JoinAll or in its destructor,
 * and drops finished ones as new ones start. A gate holds one thread back so that the order of
 * events is known.
 */
#include "kivo/threading/logic/worker_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

// Polls `condition` until it holds or a generous deadline passes.
template <typename Condition>
bool WaitFor(Condition condition) {
    // A steady clock is not moved by changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(WorkerThreads, JoinAllWaitsForEveryThreadAlsoThoseStartedMeanwhile) {
    WorkerThreads workers;
    std::atomic<int> ran{0};
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    workers.Start([&, opened] {
        opened.wait();
        // Started while the owner is already joining.
        workers.Start([&ran] { ++ran; });
        ++ran;
    });
    for (int i = 0; i < 50; ++i) workers.Start([&ran] { ++ran; });
    // JoinAll blocks this thread until the gated worker ends, so another thread has to open the
    // gate.
    std::thread opener([&] { gate.set_value(); });
    workers.JoinAll();
    opener.join();
    // 50 plain threads, the gated one and the one it starts.
    EXPECT_EQ(ran.load(), 52);
    EXPECT_EQ(workers.Count(), 0u);
}

TEST(WorkerThreads, FinishedThreadsAreJoinedWhenTheNextStartsAndTheRestAtDestruction) {
    std::atomic<int> ran{0};
    std::promise<void> gate;
    {
        WorkerThreads workers;
        std::shared_future<void> opened = gate.get_future().share();
        workers.Start([&ran, opened] {
            opened.wait();
            ++ran;
        });
        for (int i = 1; i <= 100; ++i) {
            workers.Start([&ran] { ++ran; });
            // The held thread has not counted yet, so the total is exactly i.
            ASSERT_TRUE(WaitFor([&] { return ran.load() == i; }));
        }
        // Each earlier one had finished long before the next start; the held one stays.
        EXPECT_LT(workers.Count(), 50u);
        EXPECT_GE(workers.Count(), 1u);
        gate.set_value();
    }
    // The destructor has joined the held thread by now, which adds the last one to the 100.
    EXPECT_EQ(ran.load(), 101);
}

}  // namespace
