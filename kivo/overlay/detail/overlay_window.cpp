#include "overlay_window.h"

#include <dwmapi.h>
#include <shellscalingapi.h>

#include "../../log.h"
#include "../logic/overlay_geometry.h"

namespace detail::overlay {

namespace {

WNDCLASSEXW classDescription(HINSTANCE instance) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = OverlayWindowProc;
    wc.hInstance = instance;
    // The stock black brush: nothing to delete when the class goes.
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    wc.lpszClassName = OverlayWindow::className;
    return wc;
}

// The window object of a window this class created (null once it is being destroyed).
OverlayWindow* windowOf(HWND hwnd) { return reinterpret_cast<OverlayWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)); }

}  // namespace

LRESULT CALLBACK OverlayWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        case WM_DISPLAYCHANGE:
            // The window's own overlay, if it is still drawing; each overlay of the process has its own.
            if (OverlayWindow* window = windowOf(hwnd)) window->displayChanged->store(true);
            return 0;
        case WM_ERASEBKGND:
            // Once Direct2D draws every pixel of the client area, erasing would only wipe the last
            // frame for a moment.
            if (const OverlayWindow* window = windowOf(hwnd); window != nullptr && window->drawnByRenderer) return 1;
            return DefWindowProcW(hwnd, message, wParam, lParam);
        case WM_PAINT: {
            // The frame is presented again by the overlay thread's next tick.
            PAINTSTRUCT paint;
            BeginPaint(hwnd, &paint);
            EndPaint(hwnd, &paint);
            if (OverlayWindow* window = windowOf(hwnd)) window->paintRequested.store(true);
            return 0;
        }
        default:
            return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

bool OverlayWindow::registerClass() {
    const WNDCLASSEXW wc = classDescription(instance);
    if (RegisterClassExW(&wc) != 0) return true;
    DWORD error = GetLastError();
    if (error == ERROR_CLASS_ALREADY_EXISTS) {
        // Left by an earlier start that could not unregister it (another overlay of the same
        // module still had a window). Ours if it has this procedure; otherwise it belongs to a
        // copy of the library that has gone, and is replaced.
        WNDCLASSEXW existing{};
        existing.cbSize = sizeof(existing);
        if (GetClassInfoExW(instance, className, &existing) && existing.lpfnWndProc == OverlayWindowProc) return true;
        UnregisterClassW(className, instance);
        if (RegisterClassExW(&wc) != 0) return true;
        error = GetLastError();
    }
    LOG_ERROR("Could not register window class, failed with {}", error);
    return false;
}

bool OverlayWindow::Create(HINSTANCE moduleInstance, std::atomic<bool>* displayChangedFlag) {
    instance = moduleInstance;
    displayChanged = displayChangedFlag;
    ReadVirtualScreen();
    if (!registerClass()) return false;

    // Created hidden and shown without activation: a window created visible may take the
    // foreground from the user's window on some systems, even with WS_EX_NOACTIVATE.
    hwnd = CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_TOPMOST, className, className,
                           WS_POPUP, left, top, width, height, nullptr, nullptr, instance, nullptr);
    if (hwnd == nullptr) {
        LOG_ERROR("CreateWindowEx failed with {}", GetLastError());
        return false;
    }
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));

    // Opaque as a layer: transparency comes from the premultiplied alpha that is drawn, shown
    // through the composition frame extended over the whole client area.
    if (!SetLayeredWindowAttributes(hwnd, 0, 255, LWA_ALPHA)) return false;
    const MARGINS margins{-1, 0, 0, 0};
    if (DwmExtendFrameIntoClientArea(hwnd, &margins) != S_OK) return false;

    ShowWindow(hwnd, SW_SHOWNA);
    UpdateWindow(hwnd);
    return true;
}

void OverlayWindow::Destroy() {
    if (hwnd != nullptr) {
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        DestroyWindow(hwnd);
        hwnd = nullptr;
    }
    // Fails harmlessly while another overlay of the same module still has its window.
    if (instance != nullptr) UnregisterClassW(className, instance);
}

namespace {

struct CoverSearch {
    HWND window;
    const wchar_t* peerClass;
    bool covered = false;
};

// Top-level windows come from the top of the z-order down to the window searched for.
BOOL CALLBACK findCover(HWND above, LPARAM context) {
    auto& search = *reinterpret_cast<CoverSearch*>(context);
    if (above == search.window) return FALSE;
    wchar_t name[64];
    if (GetClassNameW(above, name, 64) != 0 &&
        (lstrcmpW(name, OverlayWindow::className) == 0 ||
         (search.peerClass != nullptr && lstrcmpW(name, search.peerClass) == 0))) {
        return TRUE;
    }
    search.covered = true;
    return FALSE;
}

}  // namespace

// Runs every 10 ms for each host window and each frame: one list of the windows from the system
// costs less than asking for each window above in turn (under Wine each is a server request).
bool CoveredByOtherThanOverlay(HWND hwnd, const wchar_t* peerClass) {
    CoverSearch search{hwnd, peerClass};
    EnumWindows(findCover, reinterpret_cast<LPARAM>(&search));
    return search.covered;
}

void OverlayWindow::KeepOnTop() {
    if (hwnd != nullptr && CoveredByOtherThanOverlay(hwnd)) {
        SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE | SWP_NOOWNERZORDER);
    }
}

void OverlayWindow::ReadVirtualScreen() {
    left = GetSystemMetrics(SM_XVIRTUALSCREEN);
    top = GetSystemMetrics(SM_YVIRTUALSCREEN);
    width = GetSystemMetrics(SM_CXVIRTUALSCREEN);
    height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
}

void OverlayWindow::ScreenToOverlayCoords(int32_t x, int32_t y, int32_t& clientX, int32_t& clientY) {
    const HMONITOR monitor = MonitorFromPoint(POINT{x, y}, MONITOR_DEFAULTTONEAREST);
    UINT dpiX = 96, dpiY = 96;
    geometry::Point client;
    if (SUCCEEDED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpiX, &dpiY))) {
        MONITORINFO info{};
        info.cbSize = sizeof(info);
        GetMonitorInfoW(monitor, &info);
        client = overlay_geometry::ScaleToOverlay({x, y}, {info.rcMonitor.left, info.rcMonitor.top}, dpiX, dpiY,
                                                  {left, top});
        dpiFailureLogged = false;
    } else {
        if (!dpiFailureLogged) LOG_WARN("GetDpiForMonitor failed, defaulting to 96 DPI");
        dpiFailureLogged = true;
        client = overlay_geometry::OffsetToOverlay({x, y}, {left, top});
    }
    clientX = client.x;
    clientY = client.y;
}

}  // namespace detail::overlay
