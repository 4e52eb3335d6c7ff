#include "fullscreen_painter.h"

#include <atomic>
#include <cmath>
#include <cwchar>
#include <mutex>
#include <thread>

#include "colour_matrix.h"
#include "mag_state.h"
#include "screen_canvas.h"

namespace magstub {

namespace {

constexpr wchar_t kFullscreenClassName[] = L"MagStubFullscreen";
constexpr UINT kRefresh = WM_APP + 1;
// Repaints about 30 times a second: enough to see the view follow the pointer, and cheap enough
// for a test machine that runs many Wine programs at once.
constexpr UINT kTimerMs = 33;

struct FullscreenPainter {
    std::mutex lock;  // starting and stopping
    std::thread thread;
    std::atomic<DWORD> threadId{0};
    std::atomic<HWND> window{nullptr};
    ScreenCanvas canvas;  // only touched on the painter's thread
    ScreenCanvas frame;   // the stretched picture, window-sized; painter's thread only
} painter;

// What a paint needs, copied under the state lock.
struct Snapshot {
    bool active = false;
    FullscreenState fullscreen;
};

Snapshot Read() {
    auto& s = State::Get();
    std::lock_guard<std::mutex> guard(s.lock);
    Snapshot snapshot;
    snapshot.fullscreen = s.fullscreen;
    snapshot.active = s.initCount > 0 && (s.fullscreen.level > 1.0f || !IsIdentity(s.fullscreen.effect));
    return snapshot;
}

RECT VirtualScreen() {
    const int x = GetSystemMetrics(SM_XVIRTUALSCREEN), y = GetSystemMetrics(SM_YVIRTUALSCREEN);
    return RECT{x, y, x + GetSystemMetrics(SM_CXVIRTUALSCREEN), y + GetSystemMetrics(SM_CYVIRTUALSCREEN)};
}

// Whether a window other than the library's overlay lies above `window`.
bool CoveredByOtherThanOverlay(HWND window) {
    for (HWND above = GetWindow(window, GW_HWNDPREV); above; above = GetWindow(above, GW_HWNDPREV)) {
        wchar_t name[64];
        if (!GetClassNameW(above, name, 64) || wcscmp(name, L"kivo-overlay") != 0) return true;
    }
    return false;
}

// Shows the window over the virtual screen, on top, while magnification is on; hides it otherwise.
// The overlay stays above it, as it stays above everything the system shows: raising the window
// at every refresh would push the overlay under it 30 times a second, and each restack under
// the pointer makes Wine report a pointer move of its own.
void Place(HWND window) {
    if (!Read().active) {
        if (IsWindowVisible(window)) ShowWindow(window, SW_HIDE);
        return;
    }
    const RECT screen = VirtualScreen();
    const UINT order = !IsWindowVisible(window) || CoveredByOtherThanOverlay(window) ? 0 : SWP_NOZORDER;
    SetWindowPos(window, HWND_TOPMOST, screen.left, screen.top, screen.right - screen.left, screen.bottom - screen.top,
                 SWP_NOACTIVATE | SWP_SHOWWINDOW | order);
    InvalidateRect(window, nullptr, FALSE);
}

// The transform maps a source point s to the screen point (s - offset) x level, so the screen
// point X shows the source point offset + X / level.
void PaintFullscreen(HWND window) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    if (!dc) return;
    const Snapshot snapshot = Read();
    RECT bounds;
    GetWindowRect(window, &bounds);
    const int w = bounds.right - bounds.left, h = bounds.bottom - bounds.top;
    const double level = snapshot.fullscreen.level;
    const double sourceX = snapshot.fullscreen.xOffset + bounds.left / level;
    const double sourceY = snapshot.fullscreen.yOffset + bounds.top / level;
    const double swExact = std::ceil(w / level) + 1, shExact = std::ceil(h / level) + 1;
    if (!snapshot.active || w <= 0 || h <= 0 || swExact > kMaxSourceExtent || shExact > kMaxSourceExtent) {
        EndPaint(window, &ps);
        return;
    }
    const int sw = static_cast<int>(swExact), sh = static_cast<int>(shExact);
    const int sl = static_cast<int>(std::floor(sourceX)), st = static_cast<int>(std::floor(sourceY));
    const RECT area{sl, st, sl + sw, st + sh};
    ScreenCanvas& canvas = painter.canvas;
    if (canvas.Compose(area, window)) {
        canvas.DrawCursor(area);
        if (!IsIdentity(snapshot.fullscreen.effect)) {
            ColourMatrix(snapshot.fullscreen.effect.transform, false)
                .Apply(canvas.Pixels(), static_cast<std::size_t>(sw) * sh);
        }
        // Where the canvas's first pixel lands in the window (at most one source pixel early).
        const int dx = static_cast<int>(std::lround((sl - sourceX) * level));
        const int dy = static_cast<int>(std::lround((st - sourceY) * level));
        const int dw = static_cast<int>(std::lround(sw * level)), dh = static_cast<int>(std::lround(sh * level));
        ShowStretched(dc, w, h, canvas, dx, dy, dw, dh, snapshot.fullscreen.bitmapSmoothing, painter.frame);
    }
    EndPaint(window, &ps);
}

LRESULT CALLBACK PainterProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_TIMER:
        case kRefresh:
            Place(window);
            return 0;
        case WM_ERASEBKGND:
            return 1;
        case WM_NCHITTEST:
            return HTTRANSPARENT;  // the pointer belongs to what lies beneath
        case WM_PAINT:
            PaintFullscreen(window);
            // Shown now, on this thread (see magnifier_control.cpp): not by another thread that waits.
            MsgWaitForMultipleObjectsEx(0, nullptr, 0, 0, 0);
            return 0;
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

void Run(HANDLE ready) {
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    painter.threadId.store(GetCurrentThreadId());
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = PainterProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    // Without a class cursor, Wine hides the pointer while it is over the window.
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kFullscreenClassName;
    RegisterClassExW(&wc);
    const RECT screen = VirtualScreen();
    // Created hidden and shown without activation, so it never takes the foreground.
    HWND window = CreateWindowExW(
        WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_TOPMOST | WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW, kFullscreenClassName,
        L"Full-screen magnification", WS_POPUP, screen.left, screen.top, screen.right - screen.left,
        screen.bottom - screen.top, nullptr, nullptr, wc.hInstance, nullptr);
    if (window) {
        SetLayeredWindowAttributes(window, 0, 255, LWA_ALPHA);
        SetTimer(window, 1, kTimerMs, nullptr);
        painter.window.store(window);
    }
    SetEvent(ready);
    if (!window) return;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    painter.window.store(nullptr);
    KillTimer(window, 1);
    DestroyWindow(window);
    UnregisterClassW(kFullscreenClassName, wc.hInstance);
}

}  // namespace

void RefreshFullscreenPainter() {
    {
        std::lock_guard<std::mutex> guard(painter.lock);
        if (!painter.thread.joinable() && Read().active) {
            HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            painter.thread = std::thread(Run, ready);
            WaitForSingleObject(ready, INFINITE);
            CloseHandle(ready);
        }
    }
    if (HWND window = painter.window.load()) PostMessageW(window, kRefresh, 0, 0);
}

void StopFullscreenPainter() {
    std::lock_guard<std::mutex> guard(painter.lock);
    if (!painter.thread.joinable()) return;
    PostThreadMessageW(painter.threadId.load(), WM_QUIT, 0, 0);
    painter.thread.join();
    painter.threadId.store(0);
}

HWND FullscreenPainterWindow() { return painter.window.load(); }

}  // namespace magstub
