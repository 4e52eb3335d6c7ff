#pragma once
// What the library's overlay window shows, read back as a test sees it. Wine has no desktop
// composition: what the overlay clears to transparent reads as black, so tests look at the
// pixels that are drawn.
#include <windows.h>

#include <chrono>

// Generous: the first frame of a new overlay waits for Direct2D to start, which takes seconds
// on a loaded machine and up to half a minute for 32-bit Wine under emulation.
constexpr std::chrono::milliseconds kDrawn{90000};

// The overlay window ("kivo-overlay") of this process, or null.
HWND OverlayWindow();

// The overlay window's pixel at client (x, y), or CLR_INVALID; the overlay's client area starts
// at the virtual screen's corner, which is (0, 0) on the test display. Read from the screen by
// another process (WindowPixel), which can see part of a new frame before the rest has arrived:
// what one frame shows is waited for as one condition.
COLORREF OverlayPixel(int x, int y);

// `c` is the colour (r, g, b), each channel within 8.
bool ColourNear(COLORREF c, int r, int g, int b);

// The overlay window shows red, green or black at client (x, y) (ColourNear).
bool OverlayRed(int x, int y);
bool OverlayGreen(int x, int y);
bool OverlayBlack(int x, int y);
