/*
 * Checks the arithmetic that links a magnified source rectangle to full-screen offsets and to the
 * area that input maps to. The first test feeds the corner from the panning calculation into both
 * conversions; the others give each conversion hand-worked corners, sizes and factors. The last
 * covers the rounding helper and the accepted factor range, including values that are not finite.
 */
#include "kivo/windows/logic/fullscreen_view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kivo/windows/logic/panning.h"

using geometry::Point;
using geometry::Rect;

namespace {
constexpr Rect kScreen{0, 0, 1920, 1080};
}  // namespace

TEST(FullscreenView, PointerInTheMiddleAtFactorTwoGivesTheWorkedNumbers) {
    // 1920 x 1080 at factor 2 with boundary 0.5: the source is 960 x 540 around (960, 540).
    const Rect origin = CalculateSourceOrigin(2.0f, 0.5f, kScreen, Rect{}, kScreen, 960, 540);
    // Only the corner is computed, so right and bottom stay 0: 960 - 960 / 2 = 480 and 540 - 540 /
    // 2 = 270.
    EXPECT_EQ(origin, (Rect{480, 270, 0, 0}));
    EXPECT_EQ(fullscreen::TransformOffsets({480, 270}, kScreen, 2.0f), (Point{480, 270}));
    // Input in the magnified view (the whole screen) lands in the source it shows.
    EXPECT_EQ(fullscreen::InputSource({480, 270}, 1920, 1080, 2.0f), (Rect{480, 270, 1440, 810}));
}

TEST(FullscreenView, OffsetsShiftByTheScreensCornerOverTheFactorRoundedAwayFromZero) {
    // A virtual screen starting left of the primary display.
    const Rect twoDisplays{-1280, 0, 1920, 1080};
    EXPECT_EQ(fullscreen::TransformOffsets({-1280, 0}, twoDisplays, 1.0f), (Point{0, 0}));
    // The screen's corner is divided before it is subtracted: -1280 / 2 = -640, and -1000 + 640 =
    // -360.
    EXPECT_EQ(fullscreen::TransformOffsets({-1000, 100}, twoDisplays, 2.0f), (Point{-360, 100}));
    // -1280 / 3 = -426.67 -> -427.
    EXPECT_EQ(fullscreen::TransformOffsets({0, 0}, twoDisplays, 3.0f), (Point{427, 0}));
    // Halves: -1 / 2 = -0.5 -> -1, 3 / 2 = 1.5 -> 2, -5 / 2 = -2.5 -> -3.
    EXPECT_EQ(fullscreen::TransformOffsets({10, 10}, Rect{-1, 3, 100, 100}, 2.0f), (Point{11, 8}));
    // Rounding halves to even would give (2, -2) here.
    EXPECT_EQ(fullscreen::TransformOffsets({0, 0}, Rect{-5, 5, 100, 100}, 2.0f), (Point{3, -3}));
    // Saturation instead of overflow at the limits.
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    // The exact result, the maximum plus 1000, does not fit in 32 bits.
    EXPECT_EQ(fullscreen::TransformOffsets({kMax, 0}, Rect{-1000, 0, 0, 0}, 1.0f), (Point{kMax, 0}));
}

TEST(FullscreenView, InputSourceIsTheScreenSizeOverTheFactorRounded) {
    EXPECT_EQ(fullscreen::InputSource({0, 0}, 1920, 1080, 3.0f), (Rect{0, 0, 640, 360}));
    // 1366 / 1.5 = 910.67 -> 911; 5 / 2 = 2.5 -> 3.
    EXPECT_EQ(fullscreen::InputSource({-100, 7}, 1366, 5, 1.5f), (Rect{-100, 7, 811, 10}));
    // The size is rounded before the corner is added: 5 / 2 = 2.5 -> 3, so 10 + 3 and 20 + 3.
    EXPECT_EQ(fullscreen::InputSource({10, 20}, 5, 5, 2.0f), (Rect{10, 20, 13, 23}));
    EXPECT_EQ(fullscreen::InputSource({0, 0}, 1920, 1080, 1.0f), (Rect{0, 0, 1920, 1080}));
}

TEST(FullscreenView, RoundingAndUsableFactors) {
    EXPECT_EQ(fullscreen::RoundHalfAwayFromZero(2.5f), 3);
    EXPECT_EQ(fullscreen::RoundHalfAwayFromZero(-2.5f), -3);
    EXPECT_EQ(fullscreen::RoundHalfAwayFromZero(2.49f), 2);
    // Converting NaN or an out-of-range float straight to an integer is undefined in C++, so these
    // results must be chosen explicitly.
    EXPECT_EQ(fullscreen::RoundHalfAwayFromZero(std::nanf("")), 0);
    EXPECT_EQ(fullscreen::RoundHalfAwayFromZero(1e20f), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(fullscreen::RoundHalfAwayFromZero(-1e20f), std::numeric_limits<int32_t>::min());
    EXPECT_TRUE(fullscreen::IsUsableLevel(1.0f));
    EXPECT_TRUE(fullscreen::IsUsableLevel(16.0f));
    // Both limits, 1 and 4096, are themselves usable.
    EXPECT_TRUE(fullscreen::IsUsableLevel(4096.0f));
    EXPECT_FALSE(fullscreen::IsUsableLevel(4096.5f));
    EXPECT_FALSE(fullscreen::IsUsableLevel(0.99f));
    EXPECT_FALSE(fullscreen::IsUsableLevel(0.0f));
    EXPECT_FALSE(fullscreen::IsUsableLevel(std::numeric_limits<float>::infinity()));
    // NaN compares false with both limits, so a test that only rejects values below or above them
    // would accept it.
    EXPECT_FALSE(fullscreen::IsUsableLevel(std::nanf("")));
}
