#include "magnifier_control.h"

#include <cmath>
#include <memory>

#include "colour_matrix.h"
#include "mag_state.h"
#include "screen_canvas.h"

#ifndef MS_SHOWMAGNIFIEDCURSOR
#define MS_SHOWMAGNIFIEDCURSOR 0x0001L
#endif
#ifndef MS_INVERTCOLORS
#define MS_INVERTCOLORS 0x0004L
#endif

namespace magstub {

namespace {

constexpr wchar_t kClassName[] = L"Magnifier";

// Per-window painting resources, owned through the window's extra bytes and only touched on the
// thread that owns the window.
struct Painter {
    ScreenCanvas canvas;
    ScreenCanvas frame;
};

Painter* PainterOf(HWND window) { return reinterpret_cast<Painter*>(GetWindowLongPtrW(window, 0)); }

ULONGLONG ThreadCpu() {
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
    const auto value = [](FILETIME f) { return (ULONGLONG{f.dwHighDateTime} << 32) | f.dwLowDateTime; };
    return value(kernel) + value(user);
}

void PaintPicture(HWND window);

// What the system spends on the caller's thread when it paints a control is told apart from the
// caller's own work: a benchmark of the library subtracts it. Showing the picture belongs to the
// paint: Wine copies painted windows to the X server when a thread of the process next waits in
// user32 (whichever thread that is); a wait for nothing, without a time-out, makes it copy them
// here. On Windows the compositor shows them and the wait returns at once.
void Paint(HWND window) {
    const ULONGLONG before = ThreadCpu();
    PaintPicture(window);
    MsgWaitForMultipleObjectsEx(0, nullptr, 0, 0, 0);
    const ULONGLONG spent = ThreadCpu() - before;
    auto& s = State::Get();
    std::lock_guard<std::mutex> guard(s.lock);
    s.paintThreadTime[GetCurrentThreadId()] += spent;
}

void PaintPicture(HWND window) {
    LARGE_INTEGER started;
    QueryPerformanceCounter(&started);
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    if (!dc) return;

    ControlState state;
    {
        auto& s = State::Get();
        std::lock_guard<std::mutex> guard(s.lock);
        auto found = s.controls.find(window);
        if (found == s.controls.end()) {
            EndPaint(window, &ps);
            return;
        }
        ++found->second.paintCount;
        state = found->second;
    }

    RECT client;
    GetClientRect(window, &client);
    Painter* painter = PainterOf(window);
    const float fx = state.transform.v[0][0];
    const float fy = state.transform.v[1][1];
    if (painter && client.right > 0 && client.bottom > 0) {
        // The source's origin is shown at the control's top-left corner; its extent follows from the
        // control's size and the factor (the library passes right = bottom = 0).
        const double swExact = std::ceil(client.right / static_cast<double>(fx));
        const double shExact = std::ceil(client.bottom / static_cast<double>(fy));
        if (swExact > kMaxSourceExtent || shExact > kMaxSourceExtent) {
            // A factor this small would need a canvas larger than any screen: show black.
            FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
            EndPaint(window, &ps);
            return;
        }
        const int sw = static_cast<int>(swExact);
        const int sh = static_cast<int>(shExact);
        const RECT area{state.source.left, state.source.top, state.source.left + sw, state.source.top + sh};
        ScreenCanvas& canvas = painter->canvas;
        if (canvas.Compose(area, GetAncestor(window, GA_ROOT))) {
            const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
            if (style & MS_SHOWMAGNIFIEDCURSOR) canvas.DrawCursor(area);
            const bool invert = (style & MS_INVERTCOLORS) != 0;
            if (invert || !IsIdentity(state.effect)) {
                ColourMatrix(state.effect.transform, invert).Apply(canvas.Pixels(), static_cast<std::size_t>(sw) * sh);
            }
            const int dw = static_cast<int>(std::lround(sw * fx));
            const int dh = static_cast<int>(std::lround(sh * fy));
            ShowStretched(dc, client.right, client.bottom, canvas, 0, 0, dw, dh, state.bitmapSmoothing, painter->frame);
            GdiFlush();
            LARGE_INTEGER now;
            QueryPerformanceCounter(&now);
            auto& s = State::Get();
            std::lock_guard<std::mutex> guard(s.lock);
            if (auto found = s.controls.find(window); found != s.controls.end()) {
                ControlState& c = found->second;
                c.paints[c.paintsNext] = TestOnlySourceRecord{state.source, fx, now.QuadPart, started.QuadPart};
                c.paintsNext = (c.paintsNext + 1) % TestOnlyPaintHistoryCapacity;
                if (c.paintsCount < TestOnlyPaintHistoryCapacity) ++c.paintsCount;
            }
        }
    }
    EndPaint(window, &ps);
}

LRESULT CALLBACK MagnifierProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_NCCREATE: {
            auto& s = State::Get();
            {
                std::lock_guard<std::mutex> guard(s.lock);
                if (s.failCreations > 0) {
                    --s.failCreations;
                    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                    return FALSE;  // CreateWindowExW fails
                }
                ControlState& state = s.controls[window];
                state = ControlState{};
                state.transform = IdentityTransform();
                state.effect = IdentityEffect();
            }
            SetWindowLongPtrW(window, 0, reinterpret_cast<LONG_PTR>(new Painter));
            break;
        }
        case WM_NCDESTROY: {
            auto& s = State::Get();
            {
                std::lock_guard<std::mutex> guard(s.lock);
                s.controls.erase(window);
            }
            delete PainterOf(window);
            SetWindowLongPtrW(window, 0, 0);
            break;
        }
        case WM_ERASEBKGND:
            return 1;  // the paint covers the whole client area
        case WM_PAINT:
            Paint(window);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

bool RegisterMagnifierClass(HINSTANCE instance) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    // Global, so CreateWindowExW finds it whatever instance handle the caller passes.
    wc.style = CS_GLOBALCLASS | CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = MagnifierProc;
    wc.cbWndExtra = sizeof(LONG_PTR);
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kClassName;
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

bool UnregisterMagnifierClass(HINSTANCE instance) { return UnregisterClassW(kClassName, instance) != 0; }

}  // namespace magstub
