// The windows' lifetime lock: readers, some of which only try the lock as the pointer delivery
// does, never hold it while a writer does.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "kivo/threading/srw_mutex.h"

namespace srw_mutex_test {

TEST(WindowsLock, NoReaderIsInsideWhileAWriterIs) {
    SrwMutex lock;
    std::atomic<int> readers{0}, writers{0}, overlaps{0};
    std::atomic<long> tried{0}, written{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            while (!stop.load()) {
                std::shared_lock held = i % 2 ? std::shared_lock(lock, std::try_to_lock) : std::shared_lock(lock);
                if (!held.owns_lock()) continue;
                if (i % 2) tried.fetch_add(1);
                readers.fetch_add(1);
                if (writers.load() != 0) overlaps.fetch_add(1);
                std::this_thread::yield();
                readers.fetch_sub(1);
            }
        });
    }
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&] {
            while (!stop.load()) {
                std::unique_lock held(lock);
                written.fetch_add(1);
                if (writers.fetch_add(1) != 0 || readers.load() != 0) overlaps.fetch_add(1);
                std::this_thread::yield();
                writers.fetch_sub(1);
            }
        });
    }
    // Until both kinds of reader and the writers have been through many times, or for ten
    // seconds: under emulation a round takes long.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((tried.load() < 5000 || written.load() < 5000) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop.store(true);
    for (auto& t : threads) t.join();
    std::printf("%ld tried reads, %ld writes\n", tried.load(), written.load());
    EXPECT_GT(tried.load(), 0);
    EXPECT_GT(written.load(), 0);
    EXPECT_EQ(overlaps.load(), 0);
}

}  // namespace srw_mutex_test
