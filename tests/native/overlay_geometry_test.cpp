/*
 * Checks the arithmetic that places the overlay's crosshair, outlines and points, with values
 * worked by hand. Screen points are scaled by their monitor's DPI where needed and then moved to
 * the overlay's corner. Coordinates at the ends of the 32-bit range are included because sums
 * there no longer fit an int32_t.
 */
#include "kivo/overlay/logic/overlay_geometry.h"

#include <gtest/gtest.h>

#include "int_bounds.h"

using geometry::Point;
using geometry::Rect;
using overlay_geometry::Segment;
namespace og = overlay_geometry;

// With the flag false the radius of 10 has no effect. The vertical line comes first.
TEST(OverlayGeometry, CrosshairWithoutCentreRadiusCrossesTheWholeClientArea) {
    const auto lines = og::CrosshairSegments({100, 200}, 1920, 1080, false, 10);
    ASSERT_EQ(lines.count, 2u);
    EXPECT_EQ(lines.segments[0], (Segment{100, 0, 100, 1080}));
    EXPECT_EQ(lines.segments[1], (Segment{0, 200, 1920, 200}));
}

TEST(OverlayGeometry, CentreRadiusLeavesAGapAroundThePointer) {
    //          |            (100, 0)
    //          |            (100, 90)
    //  ------     ------    (0, 100)-(90, 100)   (110, 100)-(1920, 100)
    //          |            (100, 110)
    //          |            (100, 1080)
    const auto lines = og::CrosshairSegments({100, 100}, 1920, 1080, true, 10);
    // The order is above, below, left, right; the gap runs from 100 - 10 to 100 + 10 on each axis.
    ASSERT_EQ(lines.count, 4u);
    EXPECT_EQ(lines.segments[0], (Segment{100, 0, 100, 90}));
    EXPECT_EQ(lines.segments[1], (Segment{100, 110, 100, 1080}));
    EXPECT_EQ(lines.segments[2], (Segment{0, 100, 90, 100}));
    EXPECT_EQ(lines.segments[3], (Segment{110, 100, 1920, 100}));
}

// The sums need more than 32 bits: kMax + kMax is 4294967294. The ends are not clipped to the
// client area.
TEST(OverlayGeometry, CrosshairRadiusAtTheLimitsDoesNotOverflow) {
    const auto lines = og::CrosshairSegments({kMin, kMax}, 1920, 1080, true, kMax);
    EXPECT_EQ(lines.segments[0].y1, 0.0f);                            // kMax - kMax
    EXPECT_EQ(lines.segments[1].y0, static_cast<float>(2.0 * kMax));  // beyond the screen
    EXPECT_EQ(lines.segments[2].x1, static_cast<float>(double(kMin) - kMax));
}

// One -1 is an ordinary coordinate, and an empty rectangle at the origin still counts as shown.
TEST(OverlayGeometry, OnlyAllMinusOneHidesARectangle) {
    EXPECT_TRUE(og::IsHidden({-1, -1, -1, -1}));
    EXPECT_FALSE(og::IsHidden({-1, -1, -1, 0}));
    EXPECT_FALSE(og::IsHidden({0, 0, 0, 0}));
}

// A margin of 2.9 counts as 2, and -2.9 shrinks by 2, not 3. An empty rectangle still grows, and
// sides at the limits stay there.
TEST(OverlayGeometry, OutlineGrowsByTheTruncatedMargin) {
    EXPECT_EQ(og::Outline({100, 100, 400, 200}, 2.9f), (Rect{98, 98, 402, 202}));
    EXPECT_EQ(og::Outline({100, 100, 400, 200}, -2.9f), (Rect{102, 102, 398, 198}));
    EXPECT_EQ(og::Outline({0, 0, 0, 0}, 10.0f), (Rect{-10, -10, 10, 10}));
    EXPECT_EQ(og::Outline({kMin, kMin, kMax, kMax}, 1000.0f), (Rect{kMin, kMin, kMax, kMax}));
}

// Each axis takes the offset from the monitor's corner times DPI / 96, cuts its fraction, then
// adds the corner and subtracts the overlay's: 100 * 1.5 + 1920 = 2070. Cutting before adding
// matters: 1919 stays 1919, where 1920 - 1.25 cut afterwards would give 1918.
TEST(OverlayGeometry, ScreenPointsScaleAboutTheirMonitorsCorner) {
    const struct {
        Point screen, monitor;
        uint32_t dpiX, dpiY;
        Point overlay, expected;
    } cases[] = {
        // 144 DPI monitor at (1920, 0), overlay at (0, 0).
        {{2020, 100}, {1920, 0}, 144, 144, {0, 0}, {2070, 150}},
        // 96 DPI: the overlay's own corner maps to (0, 0), also at negative coordinates.
        {{-1280, -200}, {-1280, -200}, 96, 96, {-1280, -200}, {0, 0}},
        {{-1000, 100}, {-1280, 0}, 96, 96, {-1280, 0}, {280, 100}},
        // 120 DPI, truncated toward zero on both sides of the monitor's corner.
        {{1921, 3}, {1920, 0}, 120, 120, {0, 0}, {1921, 3}},    // 1.25, 3.75
        {{1919, -3}, {1920, 0}, 120, 120, {0, 0}, {1919, -3}},  // -1.25, -3.75
        {{2000, 80}, {1920, 0}, 120, 144, {0, 0}, {2020, 120}},
        // A DPI of 0 leaves the point where it is instead of collapsing it onto the corner.
        {{2020, 100}, {1920, 0}, 0, 0, {0, 0}, {2020, 100}},
        {{2020, 100}, {1920, 0}, 0, 144, {-1280, 0}, {3300, 150}},
        // Extremes saturate.
        {{kMax, kMin}, {0, 0}, 192, 192, {kMin, kMax}, {kMax, kMin}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(og::ScaleToOverlay(c.screen, c.monitor, c.dpiX, c.dpiY, c.overlay), c.expected)
            << c.screen.x << "," << c.screen.y << " dpi " << c.dpiX << "x" << c.dpiY;
    }
}

// No DPI enters here: 100 - (-1280) = 1380. Differences past the range stop at its ends.
TEST(OverlayGeometry, UnscaledConversionOnlyMovesIntoTheOverlay) {
    EXPECT_EQ(og::OffsetToOverlay({-1280, 0}, {-1280, 0}), (Point{0, 0}));
    EXPECT_EQ(og::OffsetToOverlay({100, 50}, {-1280, -10}), (Point{1380, 60}));
    EXPECT_EQ(og::OffsetToOverlay({kMax, kMin}, {-1, 1}), (Point{kMax, kMin}));
}
