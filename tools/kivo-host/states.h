#pragma once
// What the library shows, read back the ways a host can: the source and zoom of each magnifier
// and of full-screen magnification through the Magnification API, what each magnifier last
// painted through the read-backs of the test environment's magnification.dll where that one is
// loaded, and the overlay window's own pixels (the library's console is library_console.h). The
// demo waits for these states before each screenshot and checks them again on it.
#include <windows.h>
#include <magnification.h>

#include <cstdint>
#include <string>
#include <vector>

namespace states {

// A picture of part of the virtual screen: pixels 0xAARRGGBB, top-down, in screen coordinates.
struct Pixels {
    RECT area{};
    std::vector<std::uint32_t> data;
    bool Contains(int x, int y) const { return x >= area.left && x < area.right && y >= area.top && y < area.bottom; }
    std::uint32_t At(int x, int y) const {
        return data[static_cast<std::size_t>(y - area.top) * (area.right - area.left) + (x - area.left)];
    }
};

// `area`'s pixels copied from `source` starting at `from` with raster operation `rop`; empty when
// the area is.
Pixels CopyPixels(HDC source, POINT from, const RECT& area, DWORD rop);
// A window's own surface (Wine keeps one per window), placed at its screen rectangle.
Pixels WindowPixels(HWND hwnd);
// The library's overlay window, or null.
HWND OverlayWindow();

// Whether `picture` shows the crosshair of `argb` (as in the settings: 0xAARRGGBB, drawn with
// premultiplied alpha) through `pointer`: on its four arms beyond the gap, and not beside them.
bool ShowsCrosshair(const Pixels& picture, POINT pointer, std::uint32_t argb, int gap);
// Whether `picture` shows an outline of `rgb` (0xRRGGBB) on all four sides of `outline`.
bool ShowsOutline(const Pixels& picture, const RECT& outline, std::uint32_t rgb);

// What one magnifier shows: the screen rectangle it covers, the origin and size of its source,
// its zoom, and whether what it painted last is that source at that zoom.
struct View {
    RECT screen{};
    double sourceLeft = 0, sourceTop = 0, sourceWidth = 0, sourceHeight = 0;
    float level = 0;
    bool painted = true;
};

// The visible magnifier controls of this process, in screen order (left, then top).
std::vector<HWND> MagnifierControls();
std::vector<View> WindowViews();
// Full-screen magnification as in force, when its zoom is above 1.
bool FullscreenView(View& view);
// Whether the view's source is centred on `point` as far as the display that holds the point
// lets it (2 pixels of rounding either way).
bool CentredOn(const View& view, POINT point);

// Whether every magnifier painted after `since` (a QueryPerformanceCounter value): controls
// through the test environment's paint history; full-screen magnification, which that one paints
// about 30 times a second without a read-back, once its transform is 100 ms old.
bool PaintedSince(LONGLONG since);

// The colour matrix of every magnifier control.
std::vector<MAGCOLOREFFECT> ColourEffects();

bool HostWindowsShown();
bool FullscreenShown();

}  // namespace states
