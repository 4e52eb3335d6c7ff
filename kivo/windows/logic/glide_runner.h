#pragma once
// A glide: the view moving from where it is to a target in steps 10 ms apart, over the time the
// speed gives (panning::GlideDuration), on a worker thread of the runner's own. One runner per
// engine: the full-screen view, or one magnifier control. The engine says where a glide starts
// and applies each step, with whatever moves along (the zoom level); the runner owns starting,
// cancelling and awaiting, the target, the running flag and the speed.
//
// Threads: Start, StartAgain, Cancel and SetTarget come from any thread; `position` and a start's
// `atStart` run on the caller's, the steps and `ended` on the worker.
// Hand-over between them:
//   - `lock` serialises starts and cancels and guards `target` and `completion`; a start holds it
//     while it cancels and awaits the running glide, so one glide runs at a time and the next
//     starts from where the last one stopped;
//   - `cancelRequested`, `running` and `speed` are atomics.
// Lock order: `lock`, then the engine's `sourceLock` (taken by `position` and the steps). The
// steps and `ended` run without `lock` and never take it, nor start or cancel a glide: a start
// waits for them under it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>

#include "../../threading/logic/task_queue.h"
#include "geometry.h"

class GlideRunner {
public:
    // What the engine supplies.
    struct Steps {
        // Where a glide starts: the view's current point. Called under `lock`, once the previous
        // glide has ended.
        std::function<geometry::Point()> position;
        // Shows `point`, a fraction `t` (0 < t <= 1) of the way; false ends the glide there.
        std::function<bool(geometry::Point point, float t)> step;
        // After the last step; `cancelled` when a start or a cancel is cutting the glide short.
        std::function<void(bool cancelled)> ended;
    };

    GlideRunner(Steps steps, geometry::Point target = {});
    GlideRunner(const GlideRunner&) = delete;
    GlideRunner& operator=(const GlideRunner&) = delete;
    ~GlideRunner();

    // Cancels and awaits the running glide, then glides to `to`. `atStart`, if given, runs under
    // `lock` once the previous glide has ended and before `position`: what the engine changes
    // there (the boundary of a tracking request) reaches this glide and no earlier one.
    void Start(geometry::Point to, const std::function<void()>& atStart = {});
    // The same towards the last target, so that what moves along (a new zoom level) glides in.
    void StartAgain();
    // Cancels and awaits the running glide.
    void Cancel();
    // Cancels the running glide without awaiting it and ends the worker once its step is done.
    // For the owner's destructor: nobody may start a glide any more.
    void Stop();
    // The target of the next StartAgain, without gliding.
    void SetTarget(geometry::Point to);
    // Whether a glide is under way.
    bool Running() const { return running.load(); }
    // The speed of the glides that start from now on.
    void SetSpeed(int32_t lerpingSpeed) { speed.store(lerpingSpeed); }

private:
    // Starts a glide to `target`; `lock` must be held.
    void startLocked(const std::function<void()>& atStart = {});
    void run(geometry::Point from, geometry::Point to);

    const Steps steps;
    std::atomic<int32_t> cancelRequested{0};
    std::atomic<bool> running{false};
    std::atomic<int32_t> speed{50};
    std::mutex lock;
    std::future<void> completion;
    geometry::Point target;
    TaskQueue queue;
};
