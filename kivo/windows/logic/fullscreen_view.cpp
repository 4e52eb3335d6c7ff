/*
 * Converts a view origin and a zoom level into whole-pixel values for full-screen magnification.
 * Divisions run in single precision and are rounded by RoundHalfAwayFromZero; the sums after them
 * run in 64 bits and are brought back by `saturate`, so an extreme origin ends at the limit
 * instead of overflowing.
 */
#include "fullscreen_view.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace fullscreen {

namespace {

int32_t saturate(int64_t value) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace

int32_t RoundHalfAwayFromZero(float value) {
    if (std::isnan(value)) return 0;
    const double rounded = std::round(static_cast<double>(value));  // halves away from zero
    // The limits are tested before the cast, since converting an out-of-range double to an integer
    // is undefined.
    if (rounded >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    if (rounded <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(rounded);
}

geometry::Point TransformOffsets(geometry::Point origin, const geometry::Rect& screen, float level) {
    // A virtual screen starting at -1920 gives -960 at level 2, so an origin of 100 becomes an
    // offset of 1060.
    const int32_t left = RoundHalfAwayFromZero(static_cast<float>(screen.left) / level);
    const int32_t top = RoundHalfAwayFromZero(static_cast<float>(screen.top) / level);
    return geometry::Point{saturate(int64_t{origin.x} - left), saturate(int64_t{origin.y} - top)};
}

geometry::Rect InputSource(geometry::Point origin, int32_t width, int32_t height, float level) {
    const int32_t w = RoundHalfAwayFromZero(static_cast<float>(width) / level);
    const int32_t h = RoundHalfAwayFromZero(static_cast<float>(height) / level);
    return geometry::Rect{origin.x, origin.y, saturate(int64_t{origin.x} + w), saturate(int64_t{origin.y} + h)};
}

// An infinite or NaN level is refused; both limits themselves are accepted.
bool IsUsableLevel(float level) { return std::isfinite(level) && level >= 1.0f && level <= 4096.0f; }

}  // namespace fullscreen
