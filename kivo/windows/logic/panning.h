#pragma once
// Where a magnifier's source goes, and the steps of a glide: plain numbers in, plain numbers out,
// so the rules can be checked without a window.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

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

// Tracking sources in the order of the boundaries table; `mouse` also stands for every unknown name.
enum class TrackingSource : std::size_t { focus, foreground, navigator, caret, browsemode, review, mouse };
inline constexpr std::size_t trackingSourceCount = 7;
using Boundaries = std::array<float, trackingSourceCount>;

// A boundary of -2 means "the focus boundary".
inline constexpr float useFocusBoundary = -2.0f;

// The source a name stands for, spelled exactly as "focus", "foreground", "navigator", "caret",
// "browsemode" or "review"; anything else (other case included) is the mouse.
TrackingSource TrackingSourceOf(std::string_view name);

// The boundary a glide for `name` uses.
float BoundaryFor(const Boundaries& boundaries, std::string_view name);

inline constexpr int64_t nanosecondsPerMillisecond = 1'000'000;

// Length of a glide: 2001 - 20 x speed milliseconds, in nanoseconds. Speeds above 100 count as
// 100 (the target is reached in the first step) and speeds below 0 as 0 (about two seconds).
int64_t GlideDuration(int32_t lerpingSpeed);

// Progress of a glide `elapsed` nanoseconds after its start: the elapsed time plus 1 ms over the
// duration, at most 1, so even the first step moves.
float GlideProgress(int64_t elapsed, int64_t duration);

// Where a glide for the tracking rectangle `tracked` goes: its centre, or with left alignment its
// top-left corner.
geometry::Point GlideTarget(const geometry::Rect& tracked, bool alignCentre);

// The point a fraction t of the way from `from` to `to`, truncated toward zero.
geometry::Point GlidePoint(geometry::Point from, geometry::Point to, float t);

// The zoom level of a smooth zoom change at progress t: on the way from `start` to `target`
// while `current` is more than 0.01 away from `target`, else `target` itself.
float GlideLevel(float current, float start, float target, float t);

// True when a tracking rectangle arriving at `now` is dropped because the mouse moved the view
// at `lastMouseMove`, less than `mouseTimeout` milliseconds before (times in nanoseconds; a
// `lastMouseMove` of 0 means the mouse has not moved the view yet).
bool MouseHasPriority(int64_t now, int64_t lastMouseMove, int32_t mouseTimeout);

// A zoom level the magnifier control accepts: finite and at least 1 (a factor below 1 is not
// valid for it).
bool IsUsableLevel(float level);

}  // namespace panning

namespace panning {

// Size of a resizing lens's magnifier for a tracking rectangle at zoom `level`: the rectangle's
// size times the level plus 10 pixels, truncated, at most the panning area's size and at least 0.
geometry::Point ResizedLensSize(const geometry::Rect& tracked, float level, const geometry::Rect& panningArea);

}  // namespace panning
