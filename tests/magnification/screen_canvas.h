#pragma once
// A 32-bit top-down DIB section that holds the part of the screen a control shows, composed
// from the visible top-level windows. Reading the screen DC would also read the magnifier's own
// host windows (the picture would repeat itself), so the picture is built from each window's
// own surface instead, bottom to top, over a black desktop.
#include <windows.h>

#include <cstdint>

namespace magstub {

// The largest source rectangle side a paint stretches from; anything larger is left unpainted.
inline constexpr double kMaxSourceExtent = 16384.0;

class ScreenCanvas {
public:
    ScreenCanvas() = default;
    ScreenCanvas(const ScreenCanvas&) = delete;
    ScreenCanvas& operator=(const ScreenCanvas&) = delete;
    ~ScreenCanvas();

    // Fills the canvas with the screen rectangle `area`, leaving out `ownRoot` and every window
    // that is itself a magnifier host or a click-through overlay. False if no canvas could be made.
    bool Compose(const RECT& area, HWND ownRoot);
    // Draws the mouse cursor at its screen position into the canvas composed for `area`, so it is
    // scaled and recoloured with the rest of the picture.
    void DrawCursor(const RECT& area);

    // Makes the canvas `width` x `height` (kept when it already is); false if it cannot be made.
    bool Resize(int width, int height);

    HDC Dc() const { return dc_; }
    std::uint32_t* Pixels() const { return pixels_; }
    int Width() const { return width_; }
    int Height() const { return height_; }

private:
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ oldBitmap_ = nullptr;
    std::uint32_t* pixels_ = nullptr;
    int width_ = 0;
    int height_ = 0;
};

// Shows `picture` stretched to `width` x `height` at (x, y) in `target`, a window's DC of
// `targetWidth` x `targetHeight`. A stretch is drawn into `frame` (made window-sized and kept
// for the next paint) and then copied: drawing into a window's DC holds its surface's lock,
// which every thread of the process that waits for messages takes in turn to flush surfaces,
// and a stretch of the whole screen is slow on a slow machine, long enough to stall the
// pointer's hooks.
void ShowStretched(HDC target, int targetWidth, int targetHeight, const ScreenCanvas& picture, int x, int y, int width,
                   int height, bool smoothing, ScreenCanvas& frame);

// True for windows a magnifier never shows: the library's host windows and overlay, and any
// layered click-through window.
bool IsExcludedFromMagnification(HWND window);

}  // namespace magstub
