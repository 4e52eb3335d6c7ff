#include "kivo/windows/logic/panning.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "int_bounds.h"

using geometry::Point;
using geometry::Rect;

namespace {
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr int64_t ms = panning::nanosecondsPerMillisecond;
}  // namespace

TEST(CalculateSourceOrigin, WorkedValues) {
    const Rect screen{0, 0, 1920, 1080};
    const struct {
        const char* what;
        float zoom, boundary;
        Rect view, source, panning;
        Point point;
        Point origin;
    } cases[] = {
        // One row per case, laid out by hand.
        // clang-format off
        // View 800 x 600 at zoom 2: the source is 400 x 300.
        {"centred point held at the left edge, not -100", 2, 0.5f, {0, 0, 800, 600}, {0, 0, 0, 0}, screen, {100, 540}, {0, 390}},
        {"centred point held at the right edge", 2, 0.5f, {0, 0, 800, 600}, {0, 0, 0, 0}, screen, {1900, 540}, {1520, 390}},
        // Boundary 0.25 of a 400 wide source at left 500: 600..800 needs no move.
        {"inside the margins the source stays", 2, 0.25f, {0, 0, 800, 600}, {500, 0, 0, 0}, screen, {650, 100}, {500, 0}},
        {"past the margin it moves the least amount", 2, 0.25f, {0, 0, 800, 600}, {500, 0, 0, 0}, screen, {850, 100}, {550, 0}},
        // Proportional: 0..1000, source 250, x 400 keeps 60 % of the area to its right.
        {"negative boundary pans proportionally", 2, -1, {0, 0, 500, 500}, {0, 0, 0, 0}, {0, 0, 1000, 1000}, {400, 400}, {300, 300}},
        {"a boundary that is not a number pans proportionally", 2, kNaN, {0, 0, 500, 500}, {0, 0, 0, 0}, {0, 0, 1000, 1000}, {400, 400}, {300, 300}},
        // The full-screen case: the whole screen at factor 2, centred on its middle.
        {"full screen at factor 2", 2, 0.5f, screen, {0, 0, 0, 0}, screen, {960, 540}, {480, 270}},
        // A display left of the primary: 1280 x 1024 at -1280, source 640 x 512.
        {"negative coordinates, top-left corner", 2, 0.5f, {0, 0, 1280, 1024}, {0, 0, 0, 0}, {-1280, 0, 0, 1024}, {-1280, 0}, {-1280, 0}},
        {"negative coordinates, bottom-right corner", 2, 0.5f, {0, 0, 1280, 1024}, {0, 0, 0, 0}, {-1280, 0, 0, 1024}, {-1, 1023}, {-640, 512}},
        {"boundary 0 follows only at the edges", 1, 0, {0, 0, 100, 100}, {50, 50, 0, 0}, screen, {120, 60}, {50, 50}},
        {"boundary 0, point past the right edge", 1, 0, {0, 0, 100, 100}, {50, 50, 0, 0}, screen, {170, 60}, {70, 50}},
        // Larger than the panning area: held at the largest origin, which lies left of it.
        {"empty panning area", 2, -1, {0, 0, 100, 100}, {0, 0, 0, 0}, {100, 100, 100, 100}, {100, 100}, {50, 50}},
        // clang-format on
    };
    for (const auto& c : cases) {
        const Rect result = CalculateSourceOrigin(c.zoom, c.boundary, c.view, c.source, c.panning, c.point.x,
                                                  c.point.y);
        EXPECT_EQ(result, (Rect{c.origin.x, c.origin.y, 0, 0})) << c.what;
    }
}

TEST(CalculateSourceOrigin, UnusableZoomKeepsTheSourceWhereItIs) {
    const Rect screen{0, 0, 1920, 1080};
    for (const float zoom : {0.0f, -2.0f, kNaN, kInf, -kInf}) {
        EXPECT_EQ(CalculateSourceOrigin(zoom, 0.5f, screen, {123, 45, 0, 0}, screen, 960, 540), (Rect{123, 45, 0, 0}))
            << zoom;
    }
}

TEST(CalculateSourceOrigin, LimitsOfTheCoordinateRangeSaturate) {
    const Rect everything{kMin, kMin, kMax, kMax};
    // In single precision the largest origin is 2147483520; the smallest is the range's minimum.
    EXPECT_EQ(CalculateSourceOrigin(1, 0.5f, {0, 0, 100, 100}, {0, 0, 0, 0}, everything, kMax, kMin),
              (Rect{2147483520, kMin, 0, 0}));
    // A tiny zoom makes a source far larger than any screen: its right edge is held at the area's,
    // so its origin lies far to the left, saturated.
    EXPECT_EQ(CalculateSourceOrigin(1e-30f, 0.5f, {0, 0, 1920, 1080}, {7, 7, 0, 0}, {0, 0, 1920, 1080}, 960, 540),
              (Rect{kMin, kMin, 0, 0}));
    // A view spanning the whole range with an infinite boundary.
    EXPECT_EQ(CalculateSourceOrigin(1, kInf, everything, {5, 5, 0, 0}, {0, 0, 1920, 1080}, 10, 10), (Rect{0, 0, 0, 0}));
}

TEST(Glide, DurationFromTheLerpingSpeed) {
    const struct {
        int32_t speed;
        int64_t duration;
    } cases[] = {
        {50, 1001 * ms},
        {0, 2001 * ms},
        {100, 1 * ms},
        // Outside 0..100 the nearest end applies.
        {101, 1 * ms},
        {kMax, 1 * ms},
        {-1, 2001 * ms},
        {kMin, 2001 * ms},
    };
    for (const auto& c : cases) EXPECT_EQ(panning::GlideDuration(c.speed), c.duration) << c.speed;
}

TEST(Glide, ProgressCountsOneMillisecondAheadAndStopsAtOne) {
    EXPECT_FLOAT_EQ(panning::GlideProgress(0, 1001 * ms), 1.0f / 1001.0f);
    EXPECT_EQ(panning::GlideProgress(501 * ms, 1004 * ms), 0.5f);
    EXPECT_EQ(panning::GlideProgress(1000 * ms, 1001 * ms), 1.0f);
    EXPECT_EQ(panning::GlideProgress(5000 * ms, 1001 * ms), 1.0f);
    // Speed 100: the first step arrives.
    EXPECT_EQ(panning::GlideProgress(0, 1 * ms), 1.0f);
    EXPECT_EQ(panning::GlideProgress(0, 0), 1.0f);
}

TEST(Glide, PointsOnTheWayTruncateTowardZero) {
    EXPECT_EQ(panning::GlidePoint({0, 0}, {1000, -1000}, 0.0f), (Point{0, 0}));
    EXPECT_EQ(panning::GlidePoint({0, 0}, {1000, -1000}, 0.5f), (Point{500, -500}));
    EXPECT_EQ(panning::GlidePoint({0, 0}, {1000, -1000}, 0.2505f), (Point{250, -250}));
    EXPECT_EQ(panning::GlidePoint({0, 0}, {1000, -1000}, 1.0f), (Point{1000, -1000}));
    EXPECT_EQ(panning::GlidePoint({kMin, kMax}, {kMax, kMin}, 0.5f), (Point{0, 0}));
    EXPECT_EQ(panning::GlidePoint({kMin, kMin}, {kMax, kMax}, 1.0f), (Point{kMax, kMax}));
}

TEST(Glide, LevelGoesFromStartToTargetUntilClose) {
    EXPECT_FLOAT_EQ(panning::GlideLevel(2.0f, 2.0f, 4.0f, 0.5f), 3.0f);
    EXPECT_FLOAT_EQ(panning::GlideLevel(3.0f, 2.0f, 4.0f, 0.25f), 2.5f);
    // Within 0.01 of the target: the target itself.
    EXPECT_EQ(panning::GlideLevel(3.995f, 2.0f, 4.0f, 0.5f), 4.0f);
    EXPECT_EQ(panning::GlideLevel(4.0f, 4.0f, 4.0f, 0.1f), 4.0f);
}

TEST(Glide, ResizedLensGrowsTheRectangleByTheZoom) {
    const Rect monitor{0, 0, 1920, 1080};
    EXPECT_EQ(panning::ResizedLensSize({500, 500, 600, 540}, 2.0f, monitor), (Point{210, 90}));
    // Never larger than the panning area, never negative.
    EXPECT_EQ(panning::ResizedLensSize({0, 0, 1900, 1000}, 3.0f, monitor), (Point{1920, 1080}));
    EXPECT_EQ(panning::ResizedLensSize({600, 540, 500, 500}, 2.0f, monitor), (Point{0, 0}));
    EXPECT_EQ(panning::ResizedLensSize({kMin, kMin, kMax, kMax}, kInf, {kMin, kMin, kMax, kMax}), (Point{kMax, kMax}));
}

TEST(Glide, UsableLevels) {
    EXPECT_TRUE(panning::IsUsableLevel(1.0f));
    EXPECT_TRUE(panning::IsUsableLevel(64.0f));
    for (const float level : {0.99f, 0.5f, 0.0f, -1.0f, kNaN, kInf})
        EXPECT_FALSE(panning::IsUsableLevel(level)) << level;
}
