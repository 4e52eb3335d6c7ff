/*
 * Copies the whole virtual screen and, under Wine, overwrites that copy with a composition of this
 * process's own windows. Capture hands its pixel buffer to composeWindows, which gathers the
 * windows, walks them from the bottom up and blends every pixel through `over`. A failed copy is
 * returned empty, with no composition tried.
 */
#include "tools/kivo-host/screen_capture.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace screen {

namespace {

bool withoutComposition() {
    // Wine's ntdll exports this function and Windows' does not; the answer is kept after the first
    // call.
    static const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    return wine;
}

BOOL CALLBACK collectOwnWindow(HWND hwnd, LPARAM context) {
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid == GetCurrentProcessId() && IsWindowVisible(hwnd) && !IsIconic(hwnd)) {
        reinterpret_cast<std::vector<HWND>*>(context)->push_back(hwnd);
    }
    return TRUE;
}

// Blends one 32-bit pixel over another: `src` premultiplied with alpha `a`, scaled by `constant`.
std::uint32_t over(std::uint32_t src, std::uint32_t dst, std::uint32_t a, std::uint32_t constant) {
    std::uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const std::uint32_t s = ((src >> shift) & 0xFFu) * constant / 255u;
        // With source 128, alpha 128, constant 255 and destination 255, s is 128 and the
        // destination keeps 127, giving 255. The source is not multiplied by `a` again, being
        // premultiplied.
        const std::uint32_t d = (dst >> shift) & 0xFFu;
        out |= std::min<std::uint32_t>(s + d * (255u - a * constant / 255u) / 255u, 255u) << shift;
    }
    return out;
}

void composeWindows(std::uint32_t* canvas, int vx, int vy, int w, int h) {
    // Whatever this process's windows do not cover stays black, other processes' windows included.
    std::fill(canvas, canvas + static_cast<std::size_t>(w) * h, 0u);
    std::vector<HWND> windows;  // top to bottom
    EnumWindows(collectOwnWindow, reinterpret_cast<LPARAM>(&windows));
    // EnumWindows lists the topmost window first, so going backwards lets higher windows blend
    // over lower ones.
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        const HWND hwnd = *it;
        wchar_t name[32] = L"";
        GetClassNameW(hwnd, name, 32);
        const bool perPixel = lstrcmpW(name, L"kivo-overlay") == 0;
        BYTE constant = 255;
        DWORD flags = 0;
        if ((GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_LAYERED) &&
            GetLayeredWindowAttributes(hwnd, nullptr, &constant, &flags) && !(flags & LWA_ALPHA)) {
            constant = 255;
        }
        if (constant == 0) continue;
        const states::Pixels own = states::WindowPixels(hwnd);
        const RECT& r = own.area;
        const int ow = r.right - r.left, oh = r.bottom - r.top;
        for (int y = 0; y < oh; ++y) {
            // Canvas rows and columns count from the virtual screen's corner, which can be
            // negative: with vx = -1920, a window at left -1900 starts in column 20.
            const int cy = r.top - vy + y;
            if (cy < 0 || cy >= h) continue;
            for (int x = 0; x < ow; ++x) {
                const int cx = r.left - vx + x;
                if (cx < 0 || cx >= w) continue;
                const std::uint32_t src = own.data[static_cast<std::size_t>(y) * ow + x];
                std::uint32_t& dst = canvas[cy * w + cx];
                dst = over(src, dst, perPixel ? src >> 24 : 255u, constant);
            }
        }
    }
}

}  // namespace

states::Pixels Capture() {
    const int x = GetSystemMetrics(SM_XVIRTUALSCREEN), y = GetSystemMetrics(SM_YVIRTUALSCREEN);
    const int w = GetSystemMetrics(SM_CXVIRTUALSCREEN), h = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    HDC screen = GetDC(nullptr);
    states::Pixels picture = states::CopyPixels(screen, POINT{x, y}, RECT{x, y, x + w, y + h}, SRCCOPY | CAPTUREBLT);
    ReleaseDC(nullptr, screen);
    if (!picture.data.empty() && withoutComposition()) composeWindows(picture.data.data(), x, y, w, h);
    return picture;
}

}  // namespace screen
