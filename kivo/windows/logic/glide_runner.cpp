/*
 * Runs one glide at a time as a task on a queue, calling the engine's step function until progress
 * reaches 1, the step declines or a cancel is requested. Starting and cancelling share one
 * handshake: raise the request, wait for the old task's future, then lower the request.
 */
#include "glide_runner.h"

#include <chrono>
#include <thread>
#include <utility>

#include "panning.h"

namespace {

constexpr auto glideStep = std::chrono::milliseconds(10);

}  // namespace

GlideRunner::GlideRunner(Steps steps, geometry::Point target) : steps(std::move(steps)), target(target) {}

GlideRunner::~GlideRunner() { Stop(); }

void GlideRunner::Start(geometry::Point to, const std::function<void()>& atStart) {
    std::lock_guard guard(lock);
    target = to;
    startLocked(atStart);
}

void GlideRunner::StartAgain() {
    std::lock_guard guard(lock);
    startLocked();
}

void GlideRunner::startLocked(const std::function<void()>& atStart) {
    cancelRequested.exchange(1);
    // The running glide sees the request within one step.
    if (completion.valid()) completion.wait();
    // Lowering the request before the wait ends could let the old glide miss it and run on.
    cancelRequested.exchange(0);
    if (atStart) atStart();
    const geometry::Point from = steps.position();
    // Both points are copied into the task, so a later SetTarget leaves this glide alone.
    completion = queue.Push([this, from, to = target] { run(from, to); });
}

void GlideRunner::Cancel() {
    std::lock_guard guard(lock);
    cancelRequested.exchange(1);
    if (completion.valid()) completion.wait();
    completion = {};
    cancelRequested.exchange(0);
}

void GlideRunner::Stop() {
    // A glide still running has nothing left to move: it stops at its next step.
    cancelRequested.exchange(1);
    if (completion.valid()) completion = {};
    queue.Stop();
}

void GlideRunner::SetTarget(geometry::Point to) {
    std::lock_guard guard(lock);
    target = to;
}

void GlideRunner::run(geometry::Point from, geometry::Point to) {
    running.store(true);
    // The speed is read once, so a change during the glide does not alter its length.
    const int64_t duration = panning::GlideDuration(speed.load());
    const auto start = std::chrono::steady_clock::now();
    auto now = start;
    // Steps keep a 10 ms cadence from the start, whatever each step costs.
    auto nextStep = start;
    while (cancelRequested.load() == 0) {
        const float t = panning::GlideProgress(
            std::chrono::duration_cast<std::chrono::nanoseconds>(now - start).count(), duration);
        if (!steps.step(panning::GlidePoint(from, to, t), t)) break;
        if (t >= 1) break;
        nextStep += glideStep;
        now = std::chrono::steady_clock::now();
        // After a step of 25 ms the next is due at once and the cadence restarts from there,
        // instead of a burst of late steps catching up.
        if (nextStep < now) nextStep = now;
        std::this_thread::sleep_until(nextStep);
        now = std::chrono::steady_clock::now();
    }
    // The running flag is still set during this call, and a cancel arriving after the final step
    // is also reported as cancelled.
    steps.ended(cancelRequested.load() != 0);
    running.store(false);
}
