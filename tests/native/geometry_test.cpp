#include "kivo/windows/logic/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "int_bounds.h"

using geometry::Area;
using geometry::Point;
using geometry::Rect;

TEST(Geometry, CentreTruncatesHalvesTowardZero) {
    EXPECT_EQ(geometry::Centre({0, 0, 101, 41}), (Point{50, 20}));
    EXPECT_EQ(geometry::Centre({-1280, 0, 0, 1024}), (Point{-640, 512}));
    EXPECT_EQ(geometry::Centre({-5, -5, 0, 0}), (Point{-3, -3}));  // -5 + (5 / 2)
    EXPECT_EQ(geometry::Centre({kMin, kMin, kMax, kMax}), (Point{-1, -1}));
}

TEST(Geometry, HostAreaIsFractionsOfTheMonitorFromItsCorner) {
    const Rect monitor{-1280, 0, 0, 1024};
    EXPECT_EQ(geometry::HostArea(monitor, {0, 0, 1, 1}), (Rect{0, 0, 1280, 1024}));
    EXPECT_EQ(geometry::HostArea(monitor, {0.25f, 0.5f, 0.75f, 1.0f}), (Rect{320, 512, 960, 1024}));
    // Right and bottom are positions, not sizes.
    EXPECT_EQ(geometry::HostArea({0, 0, 1920, 1080}, {0.5f, 0.5f, 0.6f, 0.6f}), (Rect{960, 540, 1152, 648}));
}

TEST(Geometry, HostAreaSaturatesNonFiniteAndHugeFractions) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(geometry::HostArea({0, 0, 1920, 1080}, {nan, -inf, inf, 1e30f}), (Rect{0, kMin, kMax, kMax}));
}

TEST(Geometry, LensIsCentredOnThePointAndKeptOnItsMonitor) {
    const Rect monitor{0, 0, 1920, 1080};
    const struct {
        Point point;
        Point origin;
    } cases[] = {
        {{960, 540}, {760, 440}},     // centred
        {{10, 10}, {0, 0}},           // held at the top-left corner
        {{1915, 1075}, {1520, 880}},  // held at the bottom-right corner
    };
    for (const auto& c : cases) EXPECT_EQ(geometry::LensOrigin(monitor, 400, 200, c.point), c.origin);
    // A lens wider than its monitor is aligned to the right edge: that limit is tested first.
    EXPECT_EQ(geometry::LensOrigin(monitor, 2000, 200, {960, 540}), (Point{-80, 440}));
}

TEST(Geometry, ResizingLensFitsTheTrackedRectangleAtTheZoom) {
    const Rect monitor{0, 0, 1920, 1080};
    // 100 x 40 at zoom 2.0 makes 210 x 90.
    EXPECT_EQ(geometry::ResizingLensRect(monitor, {500, 500, 600, 540}, 2.0f), (Rect{445, 475, 655, 565}));
    // Near the right edge it is pushed back inside; at the bottom it is only cut.
    EXPECT_EQ(geometry::ResizingLensRect(monitor, {1880, 1060, 1920, 1080}, 2.0f), (Rect{1830, 1045, 1920, 1080}));
}

TEST(Geometry, SplitBorderMovesByOneTwentiethWithinItsNeighbours) {
    const Rect host{0, 0, 1920, 1000};
    const Rect top{0, 0, 1920, 500}, bottom{0, 500, 1920, 1000};
    auto moved = geometry::MoveSplitBorder(host, top, bottom, true);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->first, (Rect{0, 0, 1920, 550}));
    EXPECT_EQ(moved->second, (Rect{0, 550, 1920, 1000}));

    const Rect left{0, 0, 960, 1000}, right{960, 0, 1920, 1000};
    moved = geometry::MoveSplitBorder(host, left, right, false);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->first.right, 864);
    EXPECT_EQ(moved->second.left, 864);

    // A move that would empty the first or cover the second is refused.
    EXPECT_FALSE(geometry::MoveSplitBorder(host, {0, 0, 1920, 40}, {0, 40, 1920, 1000}, false));
    EXPECT_FALSE(geometry::MoveSplitBorder(host, {0, 0, 1920, 960}, {0, 960, 1920, 1000}, true));
    // With the second child above the first the border never moves.
    EXPECT_FALSE(geometry::MoveSplitBorder(host, bottom, top, true));
}
