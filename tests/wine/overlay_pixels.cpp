/*
 * Looks the overlay window up afresh for each pixel read and compares colours with a tolerance, so
 * without a window every colour check fails, the one for black included.
 */
#include "overlay_pixels.h"

#include "desk.h"
#include "kivo_library.h"

HWND OverlayWindow() {
    const auto windows = TopLevelWindowsOfClass(L"kivo-overlay");
    return windows.empty() ? nullptr : windows.front();
}

COLORREF OverlayPixel(int x, int y) {
    HWND hwnd = OverlayWindow();
    return hwnd == nullptr ? CLR_INVALID : WindowPixel(hwnd, x, y);
}

bool ColourNear(COLORREF c, int r, int g, int b) {
    // Computed in int, so the bounds need no clamping: 0 accepts up to 8, 255 accepts from 247.
    const auto within8 = [](int value, int expected) { return value >= expected - 8 && value <= expected + 8; };
    // CLR_INVALID is 0xFFFFFFFF, whose channels each read 255; untested, it would pass for white.
    return c != CLR_INVALID && within8(GetRValue(c), r) && within8(GetGValue(c), g) && within8(GetBValue(c), b);
}

bool OverlayRed(int x, int y) { return ColourNear(OverlayPixel(x, y), 255, 0, 0); }
bool OverlayGreen(int x, int y) { return ColourNear(OverlayPixel(x, y), 0, 255, 0); }
bool OverlayBlack(int x, int y) { return ColourNear(OverlayPixel(x, y), 0, 0, 0); }
