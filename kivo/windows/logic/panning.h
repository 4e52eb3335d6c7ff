#pragma once
// Where a magnifier's source goes, and the steps of a glide: plain numbers in, plain numbers out,
// so the rules can be checked without a window.
#include <cstddef>
#include <cstdint>

#include "geometry.h"

// The panning rule. The source is (view width / zoom) x (view height / zoom) pixels; the result's
// left and top put the point (x, y) at least `boundary` of the source's extent away from its
// edges, moving the source from `source`'s origin as little as possible, and never leave
// `panningArea`. A negative boundary pans proportionally: the point keeps in the source the
// relative position it has in the panning area. Only the view's size and the source's origin are
// used; the result's right and bottom are 0 (the platform takes the origin only).
// A zoom that is not a positive finite number, or a result that is not a number, keeps the
// source's origin; results beyond the 32-bit range saturate.
geometry::Rect CalculateSourceOrigin(float zoom, float boundary, const geometry::Rect& view,
                                     const geometry::Rect& source, const geometry::Rect& panningArea, int32_t x,
                                     int32_t y);

namespace panning {

inline constexpr int64_t nanosecondsPerMillisecond = 1'000'000;

// Length of a glide: 2001 - 20 x speed milliseconds, in nanoseconds. Speeds above 100 count as
// 100 (the target is reached in the first step) and speeds below 0 as 0 (about two seconds).
int64_t GlideDuration(int32_t lerpingSpeed);

// Progress of a glide `elapsed` nanoseconds after its start: the elapsed time plus 1 ms over the
// duration, at most 1, so even the first step moves.
float GlideProgress(int64_t elapsed, int64_t duration);

// The point a fraction t of the way from `from` to `to`, truncated toward zero.
geometry::Point GlidePoint(geometry::Point from, geometry::Point to, float t);

// The zoom level of a smooth zoom change at progress t: on the way from `start` to `target`
// while `current` is more than 0.01 away from `target`, else `target` itself.
float GlideLevel(float current, float start, float target, float t);

// A zoom level the magnifier control accepts: finite and at least 1 (a factor below 1 is not
// valid for it).
bool IsUsableLevel(float level);

}  // namespace panning

namespace panning {

// Size of a resizing lens's magnifier for a tracking rectangle at zoom `level`: the rectangle's
// size times the level plus 10 pixels, truncated, at most the panning area's size and at least 0.
geometry::Point ResizedLensSize(const geometry::Rect& tracked, float level, const geometry::Rect& panningArea);

}  // namespace panning
