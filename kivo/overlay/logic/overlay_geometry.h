#pragma once
// Where the overlay draws: crosshair lines, highlighter outlines and the conversion of the
// host's screen coordinates into the overlay window's client space. Plain values in and out;
// arithmetic is done wide enough that no input overflows, and results saturate at the 32-bit
// limits.
#include <array>
#include <cstddef>
#include <cstdint>

#include "../../windows/logic/geometry.h"

namespace overlay_geometry {

struct Segment {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool operator==(const Segment&) const = default;
};

struct CrosshairLines {
    std::array<Segment, 4> segments{};
    std::size_t count = 0;
};

// Lines through `pointer` (client coordinates) across the client area whose right and bottom
// edges are given. With the centre radius r: four segments that leave a gap of r on each side
// of the pointer (vertical above, vertical below, horizontal left, horizontal right); without
// it: one vertical and one horizontal line.
CrosshairLines CrosshairSegments(geometry::Point pointer, int32_t right, int32_t bottom, bool centerRadiusEnabled,
                                 int32_t centerRadius);

// A reported rectangle of all -1 means "no rectangle".
bool IsHidden(const geometry::Rect& rect);

// `rect` grown by the margin, truncated toward zero, on every side.
geometry::Rect Outline(const geometry::Rect& rect, float margin);

// The screen point scaled about its monitor's top-left corner by the monitor's DPI over 96, in
// single precision and truncated toward zero, then moved into the client space of an overlay
// whose top-left corner is `overlayOrigin`. A DPI of 0 (reported by some systems for monitors
// whose scale they do not know) counts as 96.
geometry::Point ScaleToOverlay(geometry::Point screen, geometry::Point monitorOrigin, uint32_t dpiX, uint32_t dpiY,
                               geometry::Point overlayOrigin);

// The screen point moved into the overlay's client space without scaling.
geometry::Point OffsetToOverlay(geometry::Point screen, geometry::Point overlayOrigin);

}  // namespace overlay_geometry
