/*
 * Computes where a magnifier's source goes and how a glide gets there. CalculateSourceOrigin
 * derives the source's size from view and zoom, then lets panAxis settle each axis on its own. For
 * glides, GlideDuration gives the length, GlideProgress turns elapsed time into a fraction, and
 * GlidePoint and GlideLevel interpolate with it. The arithmetic is in floats, and toCoordinate
 * brings coordinates back to 32 bits without undefined conversions.
 */
#include "panning.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// A float coordinate as a 32-bit one, truncated toward zero; out-of-range values saturate and a
// value that is not a number gives `fallback`.
int32_t toCoordinate(float value, int32_t fallback) {
    if (std::isnan(value)) return fallback;
    const double v = value;
    if (v >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    if (v <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// One axis of the panning rule: the new origin for point p, source extent `extent`, panning
// range [low, high] and current origin `current`.
float panAxis(float p, float boundary, float extent, int32_t low, int32_t high, int32_t current) {
    // Widened first, because the difference of two 32-bit coordinates may not fit in 32 bits.
    const float span = static_cast<float>(int64_t{high} - low);
    const float maxOrigin = span + static_cast<float>(low) - extent;
    float a = 0;
    float b = 0;
    if (boundary >= 0) {
        // `a` is the largest origin that keeps the point `boundary` of the extent from the
        // source's low edge, `b` the smallest that does so at the high edge. At 0.5 they coincide
        // and the point is centred.
        a = p - boundary * extent;
        b = p - (1 - boundary) * extent;
    } else {
        // Proportional (also for a boundary that is not a number). An empty range has one origin.
        const float r = span != 0 ? static_cast<float>(high - static_cast<double>(p)) / span : 1.0f;
        // For p = 480 in a range of 0 to 1920 and an extent of 960, r is 0.75 and the origin 240:
        // the point lies a quarter of the way into both source and range.
        a = b = p - (1 - r) * extent;
    }
    // std::clamp would be undefined when the source is larger than the range, as maxOrigin is then
    // below `low`. NaN passes both tests and ends in toCoordinate's fallback.
    const auto clamp = [&](float v) {
        if (v > maxOrigin) return maxOrigin;
        if (v < static_cast<float>(low)) return static_cast<float>(low);
        return v;
    };
    a = clamp(a);
    b = clamp(b);
    const float s = static_cast<float>(current);
    // With p = 900, extent 960, boundary 0.25 and a range of 0 to 1920, `b` is 180 and `a` is 660:
    // a current origin of 300 stays, 100 moves up to 180 and 800 down to 660.
    if (b <= s && s <= a) return s;
    return s <= a ? b : a;
}

}  // namespace

geometry::Rect CalculateSourceOrigin(float zoom, float boundary, const geometry::Rect& view,
                                     const geometry::Rect& source, const geometry::Rect& panningArea, int32_t x,
                                     int32_t y) {
    // No source size follows from a zoom that is not a positive number.
    if (!(std::isfinite(zoom) && zoom > 0)) return geometry::Rect{source.left, source.top, 0, 0};
    const float width = static_cast<float>(int64_t{view.right} - view.left) / zoom;
    const float height = static_cast<float>(int64_t{view.bottom} - view.top) / zoom;
    const float left = panAxis(static_cast<float>(x), boundary, width, panningArea.left, panningArea.right,
                               source.left);
    const float top = panAxis(static_cast<float>(y), boundary, height, panningArea.top, panningArea.bottom, source.top);
    return geometry::Rect{toCoordinate(left, source.left), toCoordinate(top, source.top), 0, 0};
}

namespace panning {

int64_t GlideDuration(int32_t lerpingSpeed) {
    const int64_t speed = std::clamp<int64_t>(lerpingSpeed, 0, 100);
    // Speed 50 gives 1001 ms. Speed 100 gives 1 ms, which the millisecond added in GlideProgress
    // already fills at elapsed 0.
    return (2001 - 20 * speed) * nanosecondsPerMillisecond;
}

float GlideProgress(int64_t elapsed, int64_t duration) {
    if (duration <= 0) return 1.0f;
    const float t = static_cast<float>(elapsed + nanosecondsPerMillisecond) / static_cast<float>(duration);
    return std::min(1.0f, t);
}

geometry::Point GlidePoint(geometry::Point from, geometry::Point to, float t) {
    const float x = (1 - t) * static_cast<float>(from.x) + t * static_cast<float>(to.x);
    const float y = (1 - t) * static_cast<float>(from.y) + t * static_cast<float>(to.y);
    return geometry::Point{toCoordinate(x, to.x), toCoordinate(y, to.y)};
}

float GlideLevel(float current, float start, float target, float t) {
    // `current` only decides whether the level is close enough to settle; the value is computed
    // from `start`, so rounding does not build up over the steps. From 1 to 2 at t = 0.25 it gives
    // 1.25.
    if (std::fabs(current - target) > 0.01f) return (1 - t) * start + t * target;
    return target;
}

// Sets no upper limit, unlike fullscreen::IsUsableLevel.
bool IsUsableLevel(float level) { return std::isfinite(level) && level >= 1.0f; }

}  // namespace panning

namespace panning {

geometry::Point ResizedLensSize(const geometry::Rect& tracked, float level, const geometry::Rect& panningArea) {
    const auto side = [level](int32_t low, int32_t high, int32_t limit) {
        // A side of 100 at level 2 becomes 210, unless the panning area is smaller. A product that
        // is not a number counts as 0.
        const float grown = static_cast<float>(int64_t{high} - low) * level + 10.0f;
        const int64_t size = std::min<int64_t>(limit, toCoordinate(grown, 0));
        return static_cast<int32_t>(std::max<int64_t>(0, size));
    };
    const auto extent = [](int32_t low, int32_t high) {
        // An inverted area counts as empty, so the limit is never negative.
        return static_cast<int32_t>(std::clamp<int64_t>(int64_t{high} - low, 0, std::numeric_limits<int32_t>::max()));
    };
    return geometry::Point{side(tracked.left, tracked.right, extent(panningArea.left, panningArea.right)),
                           side(tracked.top, tracked.bottom, extent(panningArea.top, panningArea.bottom))};
}

}  // namespace panning
