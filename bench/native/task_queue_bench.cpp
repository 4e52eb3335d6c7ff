// Task queue figures: the cost of a push on the pushing thread (what the mouse hook pays for
// every event), the latency from push to the call running on the worker, and throughput.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

#include "kivo/threading/logic/task_queue.h"

namespace {

using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

void print(const char* name, double value, const char* unit) { std::printf("%s %.3f %s\n", name, value, unit); }

}  // namespace

int main() {
    constexpr int samples = 20000;

    // Push cost and push-to-run latency, one event at a time, as mouse moves arrive.
    {
        TaskQueue queue;
        std::vector<double> pushCost, latency;
        pushCost.reserve(samples);
        latency.reserve(samples);
        for (int i = 0; i < samples; ++i) {
            Clock::time_point ran;
            const auto before = Clock::now();
            auto done = queue.Push([&ran] { ran = Clock::now(); });
            const auto after = Clock::now();
            done.get();
            pushCost.push_back(std::chrono::duration<double, std::micro>(after - before).count());
            latency.push_back(std::chrono::duration<double, std::micro>(ran - before).count());
        }
        print("task_queue.push.median", percentile(pushCost, 0.5), "us");
        print("task_queue.push.p99", percentile(pushCost, 0.99), "us");
        print("task_queue.push_to_run.median", percentile(latency, 0.5), "us");
        print("task_queue.push_to_run.p99", percentile(latency, 0.99), "us");
    }

    // Throughput: a burst of events carrying a mouse record's worth of data.
    {
        struct Event {
            long x, y;
            unsigned data, flags, time;
            unsigned long long extra;
        };
        TaskQueue queue;
        std::atomic<long> sum{0};
        constexpr int events = 500000;
        const auto start = Clock::now();
        for (int i = 0; i < events; ++i) {
            queue.Push([&sum](Event e) { sum.fetch_add(e.x, std::memory_order_relaxed); }, Event{i, i, 0, 0, 0, 0});
        }
        queue.Push([] {}).get();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        print("task_queue.events_per_second", events / seconds, "events/s");
    }
    return 0;
}
