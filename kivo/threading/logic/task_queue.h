#pragma once
// A first-in first-out queue of calls with one worker thread that runs them. Every call
// returns a future without value; a call that throws is discarded and its waiter sees
// std::future_error "broken promise", as does the waiter of a call that never ran because
// the queue stopped first.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>

namespace detail {

class BaseInvocable {
public:
    virtual ~BaseInvocable() = default;
    virtual void Invoke() = 0;
};

template <typename Function, typename... Arguments>
class Invocable final : public BaseInvocable {
public:
    template <typename F, typename... A>
    explicit Invocable(F&& f, A&&... a) : function(std::forward<F>(f)), arguments(std::forward<A>(a)...) {}

    void Invoke() override {
        try {
            std::apply([this](auto&... args) { std::invoke(function, args...); }, arguments);
            promise.set_value();
        } catch (...) {
            // Left unfulfilled on purpose: destroying the promise reports "broken promise".
        }
    }

    std::future<void> GetFuture() { return promise.get_future(); }

private:
    Function function;
    std::tuple<Arguments...> arguments;
    std::promise<void> promise;
};

}  // namespace detail

class TaskQueue {
public:
    TaskQueue() : thread([this] { run(); }) {}
    TaskQueue(const TaskQueue&) = delete;
    TaskQueue& operator=(const TaskQueue&) = delete;
    ~TaskQueue() {
        Stop();
        std::lock_guard lock(mutex);
        queue.clear();  // unrun calls: their futures report "broken promise"
    }

    template <typename Function, typename... Arguments>
    std::future<void> Push(Function&& function, Arguments&&... arguments) {
        auto call = std::make_unique<detail::Invocable<std::decay_t<Function>, std::decay_t<Arguments>...>>(
            std::forward<Function>(function), std::forward<Arguments>(arguments)...);
        auto future = call->GetFuture();
        {
            std::lock_guard lock(mutex);
            queue.push_back(std::move(call));
        }
        condition.notify_all();
        return future;
    }

    // Ends the worker after the call it is running; queued calls stay unrun. Safe to call
    // more than once, but not from the worker itself.
    void Stop() {
        {
            std::lock_guard lock(mutex);
            stop.exchange(true);
        }
        condition.notify_all();
        if (thread.joinable()) thread.join();
    }

    std::thread::id WorkerId() const { return thread.get_id(); }

private:
    void run() {
        for (;;) {
            std::unique_ptr<detail::BaseInvocable> call;
            {
                std::unique_lock lock(mutex);
                condition.wait(lock, [this] { return !queue.empty() || stop.load(); });
                if (stop.load()) return;
                call = std::move(queue.front());
                queue.pop_front();
            }
            call->Invoke();
            call.reset();
        }
    }

    std::deque<std::unique_ptr<detail::BaseInvocable>> queue;
    std::mutex mutex;
    std::condition_variable condition;
    std::atomic<bool> stop{false};
    std::thread thread;
};
