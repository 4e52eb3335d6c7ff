#include "kivo/threading/logic/task_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

bool isBrokenPromise(std::future<void>& future) {
    try {
        future.get();
    } catch (const std::future_error& e) {
        return e.code() == std::future_errc::broken_promise;
    }
    return false;
}

}  // namespace

TEST(TaskQueue, RunsCallsFirstInFirstOutOnOneWorker) {
    TaskQueue queue;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::vector<std::future<void>> done;
    for (int i = 0; i < 200; ++i) {
        done.push_back(queue.Push([&order, &threads, i] {
            order.push_back(i);
            threads.push_back(std::this_thread::get_id());
        }));
    }
    for (auto& f : done) f.get();
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
    for (auto id : threads) EXPECT_EQ(id, queue.WorkerId());
    EXPECT_NE(queue.WorkerId(), std::this_thread::get_id());
}

TEST(TaskQueue, BindsArgumentsByValueAndByReference) {
    struct Counter {
        int total = 0;
        void Add(int n) { total += n; }
    } counter;
    int seen = 0;
    TaskQueue queue;
    int value = 5;
    auto byValue = queue.Push([&seen](int n) { seen = n; }, value);
    value = 99;  // the queued call keeps its own copy
    byValue.get();
    EXPECT_EQ(seen, 5);

    queue.Push(&Counter::Add, &counter, 7).get();
    queue.Push([](Counter& c) { c.Add(1); }, std::ref(counter)).get();
    EXPECT_EQ(counter.total, 8);
}

TEST(TaskQueue, ThrowingCallReportsBrokenPromiseAndWorkerGoesOn) {
    TaskQueue queue;
    auto failed = queue.Push([] { throw std::runtime_error("boom"); });
    std::atomic<bool> ran{false};
    queue.Push([&ran] { ran = true; }).get();
    EXPECT_TRUE(ran);
    // Read only once the worker is done with the failed call: the exception's reference count
    // lives in the uninstrumented C++ runtime, so ThreadSanitizer would take the worker's release
    // of the failed call's promise for a race with this read.
    EXPECT_TRUE(isBrokenPromise(failed));
}

TEST(TaskQueue, CallsLeftAtDestructionNeverRunAndReportBrokenPromise) {
    std::atomic<int> ran{0};
    std::promise<void> started, release;
    std::shared_future<void> gate = release.get_future().share();
    std::vector<std::future<void>> pending;
    std::future<void> first;
    std::thread releaser;
    {
        TaskQueue queue;
        first = queue.Push([gate, &ran, &started] {
            started.set_value();
            gate.wait();
            ++ran;
        });
        started.get_future().wait();  // the worker is inside the first call
        for (int i = 0; i < 10; ++i) pending.push_back(queue.Push([&ran] { ++ran; }));
        // The destructor waits for the running call; let it finish shortly after.
        releaser = std::thread([&release] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            release.set_value();
        });
    }
    releaser.join();
    first.get();  // the call that was running completes normally
    EXPECT_EQ(ran.load(), 1);
    for (auto& f : pending) EXPECT_TRUE(isBrokenPromise(f));
}

TEST(TaskQueue, ManyProducersLoseNothing) {
    TaskQueue queue;
    std::atomic<int> count{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p) {
        producers.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) queue.Push([&count] { ++count; });
        });
    }
    for (auto& t : producers) t.join();
    queue.Push([] {}).get();
    EXPECT_EQ(count.load(), 4000);
}
