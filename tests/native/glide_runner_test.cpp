#include "kivo/windows/logic/glide_runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace {

// An engine's side of the glides: the view is the last point stepped to.
struct View {
    std::mutex lock;
    std::condition_variable changed;
    geometry::Point point;
    std::vector<geometry::Point> points;
    std::vector<float> progress;
    std::vector<bool> ends;            // `cancelled` of each ended glide
    std::vector<std::size_t> endedAt;  // how many steps there were when each glide ended

    GlideRunner::Steps steps() {
        return {[this] {
                    std::lock_guard guard(lock);
                    return point;
                },
                [this](geometry::Point p, float t) {
                    std::lock_guard guard(lock);
                    point = p;
                    points.push_back(p);
                    progress.push_back(t);
                    changed.notify_all();
                    return true;
                },
                [this](bool cancelled) {
                    std::lock_guard guard(lock);
                    ends.push_back(cancelled);
                    endedAt.push_back(points.size());
                    changed.notify_all();
                }};
    }

    // Waits, with a generous deadline, until `condition` holds over the view.
    template <typename Condition>
    bool waitFor(Condition condition) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(30), [&] { return condition(*this); });
    }
};

TEST(GlideRunner, StepsFromTheViewToTheTargetAndEndsThere) {
    View view;
    view.point = {100, 200};
    GlideRunner glide(view.steps());
    glide.SetSpeed(90);  // 201 ms
    glide.Start({300, 0});
    ASSERT_TRUE(view.waitFor([](View& v) { return !v.ends.empty(); }));
    std::lock_guard guard(view.lock);
    EXPECT_EQ(view.ends, std::vector<bool>{false});
    EXPECT_EQ(view.point, (geometry::Point{300, 0}));
    ASSERT_GE(view.progress.size(), 2u) << "the view jumped instead of gliding";
    for (std::size_t k = 1; k < view.progress.size(); ++k) EXPECT_GT(view.progress[k], view.progress[k - 1]);
    EXPECT_EQ(view.progress.back(), 1.0f);
}

TEST(GlideRunner, AStartAwaitsTheCancelledGlideAndGoesOnFromWhereItStopped) {
    View view;
    GlideRunner glide(view.steps());
    glide.SetSpeed(0);  // 2001 ms
    glide.Start({1000, 1000});
    ASSERT_TRUE(view.waitFor([](View& v) { return v.point.x > 0; }));
    // What the engine changes at the start (a tracking request's boundary) reaches no step of
    // the glide before.
    std::size_t endedAtStart = 0;
    glide.Start({0, 0}, [&] {
        std::lock_guard guard(view.lock);
        endedAtStart = view.ends.size();
    });
    EXPECT_EQ(endedAtStart, 1u);
    {
        // The first glide has ended, cancelled, before the start returned.
        std::lock_guard guard(view.lock);
        ASSERT_FALSE(view.ends.empty());
        EXPECT_TRUE(view.ends[0]);
    }
    ASSERT_TRUE(view.waitFor([](View& v) { return v.points.size() > v.endedAt[0]; }));
    glide.Cancel();
    {
        std::lock_guard guard(view.lock);
        ASSERT_EQ(view.ends.size(), 2u);
        const geometry::Point stopped = view.points[view.endedAt[0] - 1];
        const geometry::Point next = view.points[view.endedAt[0]];
        EXPECT_LT(stopped.x, 1000);
        // The next step is a 2001st of the way back to (0, 0) from where the first glide stopped.
        EXPECT_GE(stopped.x - next.x, 0);
        EXPECT_LE(stopped.x - next.x, 1);
    }
    // Again to the last target, (0, 0), in one step.
    glide.SetSpeed(100);
    glide.StartAgain();
    ASSERT_TRUE(view.waitFor([](View& v) { return v.ends.size() == 3; }));
    std::lock_guard guard(view.lock);
    EXPECT_FALSE(view.ends.back());
    EXPECT_EQ(view.point, (geometry::Point{0, 0}));
}

}  // namespace
