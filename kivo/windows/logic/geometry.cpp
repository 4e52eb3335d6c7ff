/*
 * Computes window rectangles on a monitor from plain coordinates, keeping no state. Differences
 * and sums are widened to 64 bits before they are narrowed or clamped, and scaled sizes pass
 * through truncateSaturating. ResizingLensRect builds on Centre, while the other functions stand
 * on their own.
 */
#include "geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace geometry {
namespace {

// Truncation of a float to a 32-bit integer without undefined behaviour for NaN or overflow.
int32_t truncateSaturating(double value) {
    if (std::isnan(value)) return 0;
    if (value >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    if (value <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

// The difference of two 32-bit coordinates needs 33 bits, but its half fits in 32 again.
int32_t half(int64_t v) { return static_cast<int32_t>(v / 2); }

}  // namespace

Point Centre(const Rect& r) {
    // Halving the distance rather than the sum decides the rounding: edges -5 and 0 give -5 + 2 =
    // -3, not -2.
    return Point{static_cast<int32_t>(r.left + half(int64_t{r.right} - r.left)),
                 static_cast<int32_t>(r.top + half(int64_t{r.bottom} - r.top))};
}

Rect HostArea(const Rect& monitor, const Area& area) {
    // Single precision, as the settings' fractions are read.
    const float w = static_cast<float>(int64_t{monitor.right} - monitor.left);
    const float h = static_cast<float>(int64_t{monitor.bottom} - monitor.top);
    // The monitor's corner is not added here, so a fraction of 0.5 on a 1920 wide monitor gives
    // 960 wherever that monitor lies.
    return Rect{truncateSaturating(w * area.left), truncateSaturating(h * area.top), truncateSaturating(w * area.right),
                truncateSaturating(h * area.bottom)};
}

Rect Offset(const Rect& r, Point by) {
    const auto shift = [](int32_t v, int32_t d) {
        return static_cast<int32_t>(std::clamp<int64_t>(int64_t{v} + d, std::numeric_limits<int32_t>::min(),
                                                        std::numeric_limits<int32_t>::max()));
    };
    return Rect{shift(r.left, by.x), shift(r.top, by.y), shift(r.right, by.x), shift(r.bottom, by.y)};
}

Point LensOrigin(const Rect& monitor, int32_t w, int32_t h, Point point) {
    int64_t x = int64_t{point.x} - w / 2;
    // For a monitor from 0 to 1920, a lens 400 wide and a point at 1900, x starts at 1700 and is
    // pulled back to 1520.
    if (x > int64_t{monitor.right} - w)
        x = int64_t{monitor.right} - w;
    else if (x < monitor.left)
        x = monitor.left;
    int64_t y = int64_t{point.y} - h / 2;
    if (y > int64_t{monitor.bottom} - h)
        y = int64_t{monitor.bottom} - h;
    else if (y < monitor.top)
        y = monitor.top;
    return Point{static_cast<int32_t>(x), static_cast<int32_t>(y)};
}

Rect ResizingLensRect(const Rect& monitor, const Rect& tracked, float level) {
    const Point c = Centre(tracked);
    const float fw = static_cast<float>(int64_t{tracked.right} - tracked.left) * level + 10.0f;
    const float fh = static_cast<float>(int64_t{tracked.bottom} - tracked.top) * level + 10.0f;
    const int64_t w = truncateSaturating(fw);
    const int64_t h = truncateSaturating(fh);
    int64_t l = std::max<int64_t>(monitor.left, c.x - w / 2);
    const int64_t t = std::max<int64_t>(monitor.top, c.y - h / 2);
    // An overhang on the right moves the lens left at full width. A tracked span of 1800 to 1900
    // at level 2 gives w = 210 and l = 1745; on a monitor ending at 1920 the 35 pixels over make l
    // 1710. Vertically there is no such move: the bottom edge is cut instead, so the lens gets
    // shorter.
    l = l - std::max<int64_t>(0, l + w - monitor.right);
    // A lens wider than the monitor would have been moved past the left edge; it is pinned there
    // and its right edge cut below.
    l = std::max<int64_t>(l, monitor.left);
    return Rect{static_cast<int32_t>(l), static_cast<int32_t>(t),
                static_cast<int32_t>(std::min<int64_t>(l + w, monitor.right)),
                static_cast<int32_t>(std::min<int64_t>(t + h, monitor.bottom))};
}

std::optional<SplitPair> MoveSplitBorder(const Rect& host, const Rect& first, const Rect& second, bool grow) {
    SplitPair result{first, second};
    // Equal left edges mean the children are stacked and share a horizontal border; otherwise they
    // count as side by side.
    if (first.left == second.left) {
        // A host 1000 high moves the border by 50; integer division makes the step 0 below 20
        // pixels.
        int32_t d = static_cast<int32_t>(std::llabs(int64_t{host.bottom} - host.top) / 20);
        if (!grow) d = -d;
        result.first.bottom = first.bottom + d;
        result.second.top = second.top + d;
        // The moved border must lie strictly between the outer edges of the pair, so neither child
        // ends up with no height.
        if (!(first.top < result.first.bottom && result.first.bottom < second.bottom)) return std::nullopt;
    } else {
        int32_t d = static_cast<int32_t>(std::llabs(int64_t{host.right} - host.left) / 20);
        if (!grow) d = -d;
        result.first.right = first.right + d;
        result.second.left = second.left + d;
        if (!(first.left < result.first.right && result.first.right < second.right)) return std::nullopt;
    }
    return result;
}

}  // namespace geometry
