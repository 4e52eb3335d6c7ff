#pragma once
// Window geometry that needs no window: plain rectangles and points in, results out.
#include <cstdint>
#include <optional>

namespace geometry {

struct Rect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const Rect&) const = default;
};

struct Point {
    int32_t x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

// Fractions of the area object.
struct Area {
    float left = 0, top = 0, right = 0, bottom = 0;
};

// Centre with halves truncated toward zero, as left + (right - left) / 2.
Point Centre(const Rect& r);

// An area on a monitor, relative to the monitor's top-left corner: each fraction times the
// monitor's width or height, truncated. Non-finite or out-of-range products saturate.
Rect HostArea(const Rect& monitor, const Area& area);

// `r` moved by `by`; coordinates beyond the 32-bit range saturate.
Rect Offset(const Rect& r, Point by);

// Top-left corner of a w x h lens centred on `point` and kept on the monitor (the right and
// bottom limits win over the left and top ones when the lens is larger than the monitor).
Point LensOrigin(const Rect& monitor, int32_t w, int32_t h, Point point);

// The rectangle a resizing lens takes for a tracking rectangle at zoom `level`.
Rect ResizingLensRect(const Rect& monitor, const Rect& tracked, float level);

// New rectangles of two children after moving their border by 5 % of the host's extent, or
// nothing when the move would empty the first or cover the second.
struct SplitPair {
    Rect first, second;
};
std::optional<SplitPair> MoveSplitBorder(const Rect& host, const Rect& first, const Rect& second, bool grow);

}  // namespace geometry
