/*
 * Builds a picture of a screen rectangle in a memory bitmap and shows it, scaled, in a window.
 * Compose sizes the bitmap through Resize, clears it and copies the windows in; DrawCursor then
 * draws over that result, so it has to come second and with the same area. ShowStretched takes the
 * finished canvas to the target, by way of a second canvas when the size changes. GDI may batch
 * its drawing, so GdiFlush stands wherever GDI and direct access to the pixels meet.
 */
#include "screen_canvas.h"

#include <cstring>
#include <vector>

namespace magstub {

// A bitmap cannot be deleted while a DC has it selected, so the DC's first bitmap goes back in
// before ours is deleted.
ScreenCanvas::~ScreenCanvas() {
    if (dc_) {
        SelectObject(dc_, oldBitmap_);
        DeleteDC(dc_);
    }
    if (bitmap_) DeleteObject(bitmap_);
}

// If the new bitmap cannot be made, the old one stays in place with its size. A real change of
// size loses the contents and invalidates any pointer taken from Pixels().
bool ScreenCanvas::Resize(int width, int height) {
    if (dc_ && width == width_ && height == height_) return true;
    if (!dc_) {
        dc_ = CreateCompatibleDC(nullptr);
        if (!dc_) return false;
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap) return false;
    HGDIOBJ previous = SelectObject(dc_, bitmap);
    // Only the first selection hands back the DC's own bitmap, which the destructor needs. Later
    // ones hand back our previous bitmap, now deselected and free to be deleted.
    if (bitmap_) {
        DeleteObject(bitmap_);
    } else {
        oldBitmap_ = previous;
    }
    bitmap_ = bitmap;
    pixels_ = static_cast<std::uint32_t*>(bits);
    width_ = width;
    height_ = height;
    return true;
}

void ShowStretched(HDC target, int targetWidth, int targetHeight, const ScreenCanvas& picture, int x, int y, int width,
                   int height, bool smoothing, ScreenCanvas& frame) {
    if (width == picture.Width() && height == picture.Height()) {
        BitBlt(target, x, y, width, height, picture.Dc(), 0, 0, SRCCOPY);
        return;
    }
    // The frame is not cleared, so the stretched picture should cover all of it. It may overhang:
    // a 1921 wide control at factor 2 takes 961 source columns, stretched to 1922, and the frame
    // cuts off the last one.
    if (!frame.Resize(targetWidth, targetHeight)) return;
    SetStretchBltMode(frame.Dc(), smoothing ? HALFTONE : COLORONCOLOR);
    // HALFTONE needs the brush origin set again after the mode is chosen, or its brush pattern may
    // be misaligned.
    SetBrushOrgEx(frame.Dc(), 0, 0, nullptr);
    StretchBlt(frame.Dc(), x, y, width, height, picture.Dc(), 0, 0, picture.Width(), picture.Height(), SRCCOPY);
    BitBlt(target, 0, 0, targetWidth, targetHeight, frame.Dc(), 0, 0, SRCCOPY);
}

bool IsExcludedFromMagnification(HWND window) {
    const LONG_PTR ex = GetWindowLongPtrW(window, GWL_EXSTYLE);
    if ((ex & WS_EX_LAYERED) && (ex & WS_EX_TRANSPARENT)) return true;
    wchar_t name[64];
    // A class name too long for the buffer is cut to 63 characters, which cannot equal either
    // short name.
    if (GetClassNameW(window, name, 64) > 0) {
        if (lstrcmpW(name, L"HostWindow") == 0 || lstrcmpW(name, L"kivo-overlay") == 0) return true;
    }
    return false;
}

namespace {
BOOL CALLBACK CollectWindow(HWND window, LPARAM list) {
    reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
    return TRUE;
}
}  // namespace

bool ScreenCanvas::Compose(const RECT& area, HWND ownRoot) {
    const int width = area.right - area.left;
    const int height = area.bottom - area.top;
    if (width <= 0 || height <= 0 || !Resize(width, height)) return false;
    GdiFlush();  // pending GDI work on the bitmap must land before it is written directly
    // Black is what remains wherever no window is copied; otherwise the previous picture would
    // show through.
    std::memset(pixels_, 0, static_cast<std::size_t>(width) * height * 4);

    // EnumWindows lists top to bottom; painting goes bottom to top so upper windows cover lower.
    std::vector<HWND> windows;
    windows.reserve(64);
    EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&windows));
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        HWND window = *it;
        // A minimised window still counts as visible, hence the separate test.
        if (window == ownRoot || !IsWindowVisible(window) || IsIconic(window)) continue;
        if (IsExcludedFromMagnification(window)) continue;
        RECT bounds, overlap;
        if (!GetWindowRect(window, &bounds) || !IntersectRect(&overlap, &bounds, &area)) continue;
        HDC source = GetWindowDC(window);
        if (!source) continue;
        // The window DC starts at the window's outer corner. With area.left 100 and a window at
        // 40, the overlap starts at 100: column 60 of the window goes to column 0 of the canvas.
        BitBlt(dc_, overlap.left - area.left, overlap.top - area.top, overlap.right - overlap.left,
               overlap.bottom - overlap.top, source, overlap.left - bounds.left, overlap.top - bounds.top, SRCCOPY);
        ReleaseDC(window, source);
    }
    GdiFlush();
    return true;
}

void ScreenCanvas::DrawCursor(const RECT& area) {
    CURSORINFO info{};
    info.cbSize = sizeof(info);
    if (!GetCursorInfo(&info) || !(info.flags & CURSOR_SHOWING)) return;
    // Wine reports no cursor handle unless a window of the calling thread's input set it, and
    // one set by another thread may not draw here: the standard arrow stands in.
    const HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
    ICONINFO icon{};
    if (!info.hCursor || !GetIconInfo(info.hCursor, &icon)) {
        info.hCursor = arrow;
        if (!info.hCursor || !GetIconInfo(info.hCursor, &icon)) return;
    }
    // GetIconInfo creates these bitmaps for the caller. Only the hotspot is needed, and keeping
    // them would leak GDI objects at every paint.
    if (icon.hbmMask) DeleteObject(icon.hbmMask);
    if (icon.hbmColor) DeleteObject(icon.hbmColor);
    const int x = info.ptScreenPos.x - static_cast<int>(icon.xHotspot) - area.left;
    const int y = info.ptScreenPos.y - static_cast<int>(icon.yHotspot) - area.top;
    // A cursor that begins up to 64 pixels left of or above the area is still drawn, as part of it
    // may reach inside; GDI clips the rest.
    if (x >= width_ || y >= height_ || x < -64 || y < -64) return;
    if (!DrawIconEx(dc_, x, y, info.hCursor, 0, 0, 0, nullptr, DI_NORMAL) && info.hCursor != arrow)
        DrawIconEx(dc_, x, y, arrow, 0, 0, 0, nullptr, DI_NORMAL);
    GdiFlush();
}

}  // namespace magstub
