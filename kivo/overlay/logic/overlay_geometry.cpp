/*
 * Computes crosshair segments, grown rectangles and client-space points from plain values, keeping
 * no state between calls. Sums and differences are taken in 64-bit integers; points and rectangles
 * then pass through saturate, so extreme input stops at a 32-bit limit instead of wrapping. Floats
 * return to integers through truncate, which keeps that conversion defined.
 */
#include "overlay_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace overlay_geometry {

namespace {

constexpr int64_t int32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t int32Max = std::numeric_limits<int32_t>::max();

int32_t saturate(int64_t v) { return static_cast<int32_t>(std::clamp(v, int32Min, int32Max)); }

// Truncation toward zero of a float that may lie beyond the 64-bit range.
int64_t truncate(float v) {
    // Just below 2^63 (about 9.22e18), so the cast is defined and adding or subtracting 32-bit
    // origins afterwards still fits. NaN needs its own test because clamp would pass it through.
    constexpr float limit = 9.0e18f;
    if (std::isnan(v)) return 0;
    return static_cast<int64_t>(std::clamp(v, -limit, limit));
}

float f(int64_t v) { return static_cast<float>(v); }

int32_t scaleAbout(int32_t value, int32_t origin, uint32_t dpi, int32_t overlayOrigin) {
    const float factor = static_cast<float>(dpi == 0 ? 96u : dpi) / 96.0f;
    // Widened before subtracting, as two 32-bit values can differ by more than 32 bits hold.
    // Example: value 2020, origin 1920, 144 DPI and overlay origin -1280 give 100 * 1.5 + 1920 +
    // 1280 = 3350.
    const float offset = static_cast<float>(int64_t{value} - origin);
    return saturate(truncate(offset * factor) + origin - overlayOrigin);
}

}  // namespace

CrosshairLines CrosshairSegments(geometry::Point pointer, int32_t right, int32_t bottom, bool centerRadiusEnabled,
                                 int32_t centerRadius) {
    const int64_t x = pointer.x, y = pointer.y, r = centerRadius;
    CrosshairLines lines;
    if (centerRadiusEnabled) {
        // With the pointer at y = 50 and r = 10, the vertical parts run from 0 to 40 and from 60
        // to bottom.
        lines.segments = {Segment{f(x), 0, f(x), f(y - r)}, Segment{f(x), f(y + r), f(x), f(bottom)},
                          Segment{0, f(y), f(x - r), f(y)}, Segment{f(x + r), f(y), f(right), f(y)}};
        lines.count = 4;
    } else {
        lines.segments[0] = Segment{f(x), 0, f(x), f(bottom)};
        lines.segments[1] = Segment{0, f(y), f(right), f(y)};
        lines.count = 2;
    }
    return lines;
}

bool IsHidden(const geometry::Rect& rect) {
    return rect.left == -1 && rect.top == -1 && rect.right == -1 && rect.bottom == -1;
}

geometry::Rect Outline(const geometry::Rect& rect, float margin) {
    // A margin of 2.9 moves each side by 2; a negative one shrinks the rectangle.
    const int64_t m = truncate(margin);
    return geometry::Rect{saturate(rect.left - m), saturate(rect.top - m), saturate(rect.right + m),
                          saturate(rect.bottom + m)};
}

geometry::Point ScaleToOverlay(geometry::Point screen, geometry::Point monitorOrigin, uint32_t dpiX, uint32_t dpiY,
                               geometry::Point overlayOrigin) {
    return geometry::Point{scaleAbout(screen.x, monitorOrigin.x, dpiX, overlayOrigin.x),
                           scaleAbout(screen.y, monitorOrigin.y, dpiY, overlayOrigin.y)};
}

geometry::Point OffsetToOverlay(geometry::Point screen, geometry::Point overlayOrigin) {
    return geometry::Point{saturate(int64_t{screen.x} - overlayOrigin.x),
                           saturate(int64_t{screen.y} - overlayOrigin.y)};
}

}  // namespace overlay_geometry
