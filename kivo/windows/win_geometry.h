#pragma once
// The platform's RECT and POINT to and from geometry's plain types, and the clock that the
// mouse time-out reads: one definition for every window class.
#include <windows.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "logic/geometry.h"

inline geometry::Rect toRect(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }
inline RECT toWin(const geometry::Rect& r) { return RECT{r.left, r.top, r.right, r.bottom}; }
inline POINT toWin(const geometry::Point& p) { return POINT{p.x, p.y}; }

// Steady-clock nanoseconds, the unit of following::MouseHasPriority.
inline int64_t steadyNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The rectangle of display `index`; an index a settings file names may be out of range, which
// raises what std::vector::at raises.
inline const RECT& monitorAt(const std::vector<MONITORINFOEXW>& monitors, int64_t index) {
    if (index < 0 || static_cast<uint64_t>(index) >= monitors.size())
        throw std::out_of_range("invalid vector subscript");
    return monitors[static_cast<std::size_t>(index)].rcMonitor;
}
