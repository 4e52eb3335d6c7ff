#pragma once
#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

// Short-lived threads for work that an export starts and does not wait for (settings updates,
// resizes, display-change rebuilds). Their owner joins them: those that have finished whenever
// another one starts, all of them in JoinAll and at destruction. None is ever detached: the
// cross build's thread library recycles a detached thread's record from the ending thread
// itself, and under the stress test a new thread once started with its argument cleared; a
// joined thread's record is given back by the join alone.
class WorkerThreads {
public:
    WorkerThreads() = default;
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;
    ~WorkerThreads() { JoinAll(); }

    // Runs `work` on a new thread. Raises std::system_error when no thread can be started.
    template <typename Work>
    void Start(Work work) {
        std::lock_guard guard(lock);
        reapFinishedLocked();
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::thread thread([done, work = std::move(work)]() mutable {
            work();
            done->store(true);
        });
        workers.push_back(Worker{std::move(thread), std::move(done)});
    }

    // Waits for every thread started so far, and for those they or others start meanwhile.
    void JoinAll() {
        for (;;) {
            std::list<Worker> taken;
            {
                std::lock_guard guard(lock);
                taken.swap(workers);
            }
            if (taken.empty()) return;
            for (Worker& worker : taken) worker.thread.join();
        }
    }

    // Threads started and not yet joined.
    std::size_t Count() {
        std::lock_guard guard(lock);
        return workers.size();
    }

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    void reapFinishedLocked() {
        for (auto it = workers.begin(); it != workers.end();) {
            if (it->done->load()) {
                it->thread.join();
                it = workers.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::mutex lock;  // guards `workers`; held while joining only threads whose work is done
    std::list<Worker> workers;
};
