#include "host_window.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "../log.h"
#include "../overlay/z_order.h"
#include "../platform/win_handles.h"
#include "display_change.h"
#include "logic/geometry.h"
#include "magnifier_modes.h"
#include "logic/magnifier_settings.h"
#include "win_geometry.h"
#include "window_manager.h"

namespace {

// Shared by all host windows.
struct HostClass {
    // Whatever no magnifier covers is black.
    UniqueGdiObject background;
    std::wstring name;
    HINSTANCE instance = nullptr;
    std::atomic<bool> isSetUp{false};
    MonitorNotification deviceNotification;
};
// Never destroyed: a host that ends without terminating the library leaves the registration to
// the process's end, when unregistering could wait for the system under the loader's lock.
HostClass& hostClass = *new HostClass;

constexpr UINT timerPeriodMs = 10;

bool isLensMode(const std::string& mode) { return mode == "lens" || mode == "resizing-lens"; }

// Host windows keep themselves above every other window but the overlay, which draws over them,
// and each other: they are raised only when something else has come above.
bool covered(HWND hwnd) { return CoveredByOtherThanOverlay(hwnd, hostClass.name.c_str()); }
UINT zOrderFlag(HWND hwnd) { return covered(hwnd) ? 0 : SWP_NOZORDER; }

}  // namespace

HostWindow::HostWindow(InputManager& inputManager, WindowManager& windowManager, RECT monitor, bool include)
    : WindowBase(windowManager.Instance(), monitor), includeInCapture(include), inputManager(inputManager),
      windowManager(windowManager), monitorRect(monitor), lensRect(monitor) {
    inputManager.RegisterConsumer(this);
}

HostWindow::~HostWindow() {
    inputManager.UnregisterConsumer(this);
    magnificationWindows.clear();
}

void HostWindow::Setup(HINSTANCE instance, const wchar_t* className) {
    hostClass.instance = instance;
    hostClass.name = className;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(WNDCLASSEXW);
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = instance;
    hostClass.background.reset(CreateSolidBrush(RGB(0, 0, 0)));
    wc.hbrBackground = static_cast<HBRUSH>(hostClass.background.get());
    wc.lpszClassName = hostClass.name.c_str();
    if (!RegisterClassExW(&wc)) LOG_ERROR("RegisterClassEx failed with {}", GetLastError());
    hostClass.isSetUp.store(true);
}

void HostWindow::TearDown() {
    // Full-screen magnification tears the class down when it starts; the end of the session
    // comes here again.
    if (!hostClass.isSetUp.exchange(false)) return;
    if (!UnregisterClassW(hostClass.name.c_str(), hostClass.instance)) {
        LOG_WARN("UnregisterClass failed with {}", GetLastError());
    }
    hostClass.background.reset();
    hostClass.deviceNotification.reset();
}

void HostWindow::Create() {
    if (!hostClass.isSetUp.load()) {
        LOG_WARN("HostWindow not initialzed, make sure HostWindow::Setup succeeded. Aborting Window creation");
        return;
    }
    // Created hidden and shown without activation, so it never takes the foreground. Nobody
    // else uses the geometry before the window exists.
    const RECT& rect = rectUnderLock();
    hwnd = CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_TOPMOST, hostClass.name.c_str(),
                           L"Host Window", WS_POPUP, rect.left, rect.top, rect.right - rect.left,
                           rect.bottom - rect.top, nullptr, nullptr, hostClass.instance, nullptr);
    if (hwnd == nullptr) {
        LOG_ERROR("CreateWindowEx failed with {}", GetLastError());
        return;
    }
    // First, so that a display change arriving while the window is set up finds its owner.
    SetLastError(0);
    if (SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this)) == 0 && GetLastError() != 0) {
        LOG_TRACE("SetWindowLongPtr failed with {}", GetLastError());
    }
    if (!hostClass.deviceNotification) hostClass.deviceNotification = MonitorNotification(hwnd);
    setAlpha(255);
    ShowWindow(hwnd, SW_SHOWNA);
    if (!UpdateWindow(hwnd)) LOG_TRACE("UpdateWindow failed with {}", GetLastError());
    if (!includeInCapture && !SetWindowDisplayAffinity(hwnd, WDA_EXCLUDEFROMCAPTURE)) {
        LOG_TRACE("SetWindowDisplayAffinity failed with {}", GetLastError());
    }
    updateTimer();
}

void HostWindow::Destroy() {
    destroyed.exchange(1);
    stopTimer();
    for (auto& child : magnificationWindows) child->Destroy();
    WindowBase::Destroy();
}

// The timer repaints the controls and keeps the window on top. Without controls the window shows
// nothing (mode "none"): the timer stops, so that a window at rest costs nothing, and starts
// again with the first control; a layout that builds controls raises the window itself.
void HostWindow::updateTimer() {
    if (hwnd == nullptr || destroyed.load() != 0) return;
    if (!showsPicture()) {
        stopTimer();
    } else if (!timerRunning) {
        // A window's timer is known by the identifier given here, not by SetTimer's result.
        if (SetTimer(hwnd, timerId, timerPeriodMs, TimerProc) == 0) {
            LOG_TRACE("SetTimer failed with {}", GetLastError());
        } else {
            timerRunning = true;
        }
    }
}

void HostWindow::stopTimer() {
    if (hwnd == nullptr || !timerRunning) return;
    if (!KillTimer(hwnd, timerId)) LOG_TRACE("KillTimer failed with {}", GetLastError());
    timerRunning = false;
}

void HostWindow::setAlpha(BYTE alpha) {
    if (!SetLayeredWindowAttributes(hwnd, 0, alpha, LWA_ALPHA)) {
        LOG_TRACE("SetLayeredWindowAttributes failed with {}", GetLastError());
    }
}

void CALLBACK HostWindow::TimerProc(HWND hwnd, UINT, UINT_PTR, DWORD) {
    auto* self = reinterpret_cast<HostWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self == nullptr) return;
    if (covered(hwnd)) SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE);
    for (auto& child : self->magnificationWindows) child->UpdateWindow();
}

LRESULT CALLBACK HostWindow::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (IsDisplayChange(message, wParam)) {
        if (auto* self = reinterpret_cast<HostWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))) {
            self->windowManager.DisplayChanged();
        }
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

void HostWindow::AddMagnificationWindow(RECT windowRect, RECT sourceRect, RECT panningArea, bool magnifies) {
    auto window = std::make_unique<MagnificationWindow>(instance, windowRect, hwnd, sourceRect, panningArea, magnifies);
    MagnificationWindow& added = *window;
    magnificationWindows.push_back(std::move(window));
    added.Create();
    // A control the platform would not create stays uncreated (Create logged why): lookups pass
    // it by, the rest of the layout and of the update go on, and the next update builds the
    // layout again.
    if (!added.WaitCreated()) layoutIncomplete.store(true);
    updateTimer();
}

bool HostWindow::showsPicture() const {
    return std::any_of(magnificationWindows.begin(), magnificationWindows.end(),
                       [](const auto& child) { return child->IsCreated(); });
}

void HostWindow::DestroyMagnificationWindows() {
    for (auto& child : magnificationWindows) child->Destroy();
    magnificationWindows.clear();
    updateTimer();
}

std::string HostWindow::Mode() const {
    std::lock_guard lock(geometryLock);
    return mode;
}

void HostWindow::ForceRebuild() {
    std::lock_guard lock(geometryLock);
    mode = "recreate";
}

void HostWindow::OnMouseEvent(UINT message, const MSLLHOOKSTRUCT& event) {
    if (message != WM_MOUSEMOVE) return;
    // While the windows are being changed this event is dropped: waiting here could hold up
    // the thread that destroys them, which waits for this delivery to end.
    const auto windowsInUse = windowManager.TryLockWindowsShared();
    if (!windowsInUse.owns_lock()) {
        inputManager.CountDroppedEvent();
        return;
    }
    const LONG x = event.pt.x;
    const LONG y = event.pt.y;
    {
        std::lock_guard lock(geometryLock);
        if (isLensMode(mode) && x >= monitorRect.left && x <= monitorRect.right && y >= monitorRect.top &&
            y <= monitorRect.bottom) {
            setRectUnderLock(lensRect);
            centreLensOn(x, y);
        }
    }
    for (auto& child : magnificationWindows) child->OnMouseMove(x, y);
}

void HostWindow::centreLensOn(LONG x, LONG y) {
    if (!isLensMode(mode)) return;
    if (lensPoint && lensPoint->x == x && lensPoint->y == y) return;
    const RECT& rect = rectUnderLock();
    const LONG w = rect.right - rect.left;
    const LONG h = rect.bottom - rect.top;
    const auto origin = geometry::LensOrigin(toRect(monitorRect), w, h, {x, y});
    if (SetWindowPos(hwnd, HWND_TOPMOST, origin.x, origin.y, w, h, SWP_NOACTIVATE | zOrderFlag(hwnd))) {
        lensPoint = POINT{x, y};
    } else {
        LOG_WARN("SetWindowPos x: {} y: {} w: {} h: {} failed with {}", origin.x, origin.y, w, h, GetLastError());
    }
}

void HostWindow::OnTrackingRectangle(RECT r) {
    std::lock_guard lock(geometryLock);
    if (destroyed.load() == 1 || !isLensMode(mode)) return;
    const auto c = geometry::Centre(toRect(r));
    if (lensPoint && c.x == lensPoint->x && c.y == lensPoint->y) return;
    if (mode == "resizing-lens" && !magnificationWindows.empty()) {
        const float level = magnificationWindows.front()->Level();
        setRectUnderLock(toWin(geometry::ResizingLensRect(toRect(monitorRect), toRect(r), level)));
    }
    centreLensOn(c.x, c.y);
}

void HostWindow::ResizeMagnificationWindows(bool grow) {
    if (magnificationWindows.size() != 2) {
        LOG_TRACE("Resizing only possible with exactly two magnification windows");
        return;
    }
    MagnificationWindow& a = *magnificationWindows[0];
    MagnificationWindow& b = *magnificationWindows[1];
    RECT host;
    {
        std::lock_guard lock(geometryLock);
        host = rectUnderLock();
    }
    const auto moved = geometry::MoveSplitBorder(toRect(host), toRect(a.Rect()), toRect(b.Rect()), grow);
    if (!moved) return;
    a.MoveTo(toWin(moved->first));
    b.MoveTo(toWin(moved->second));
    a.UpdateSource();
    b.UpdateSource();
}

void HostWindow::place(const RECT& r) {
    setRectUnderLock(r);
    // Without SWP_NOACTIVATE the host window would take the foreground from the user's program.
    SetWindowPos(hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOACTIVATE | zOrderFlag(hwnd));
}

void HostWindow::ConfigUpdate(const nlohmann::json& settings, std::size_t index, WindowManager& windowManager,
                              const std::vector<MONITORINFOEXW>& monitors) {
    using magnifier_settings::Element;
    const auto& windows = settings.at("kivo").at("windows");
    const auto& cfg = Element(windows, index);
    const auto newMode = cfg.at("mode").get<std::string>();
    const auto& area = cfg.at("area");
    if (index >= monitors.size()) throw std::out_of_range("invalid vector subscript");
    const RECT& monitor = monitors[index].rcMonitor;
    const auto newArea =
        toWin(geometry::HostArea(toRect(monitor), {area.at("left").get<float>(), area.at("top").get<float>(),
                                                   area.at("right").get<float>(), area.at("bottom").get<float>()}));

    // The builders wait for the magnification thread and for commands to leave the windows:
    // the geometry lock is held only around the fields, never across a builder.
    std::unique_lock lock(geometryLock);
    const bool unchanged = newMode == mode && EqualRect(&newArea, &areaRect) && !layoutIncomplete.load();
    if (!unchanged) {
        areaRect = newArea;
        const RECT onMonitor{monitor.left + newArea.left, monitor.top + newArea.top, monitor.left + newArea.right,
                             monitor.top + newArea.bottom};
        // Places the window, builds the layout without the lock, then records the mode.
        const auto build = [&](const RECT& r, auto&& builder) {
            place(r);
            layoutIncomplete.store(false);
            lock.unlock();
            builder();
            lock.lock();
            mode = newMode;
        };
        if (newMode == "split") {
            build(monitorRect, [&] { magnifier_modes::SetSplitScreenMagnifier(cfg, index, windowManager, monitors); });
        } else if (newMode == "per-screen") {
            build(monitorRect, [&] { magnifier_modes::SetPerScreenMagnifier(cfg, index, windowManager, monitors); });
        } else if (newMode == "docked" || isLensMode(newMode)) {
            const auto& first = Element(cfg.at("magnification-windows"), 0).at("area");
            const float firstLeft = first.at("left").get<float>();
            const float firstTop = first.at("top").get<float>();
            if (firstLeft != 0.0f || firstTop != 0.0f) {
                LOG_ERROR("Failed to create docked mode: Expected first magnification window top and left to be 0, "
                          "was {} {}",
                          firstLeft, firstTop);
                return;
            }
            lensRect = onMonitor;
            // The lens now sits at its configured place: the next pointer report centres it,
            // wherever the pointer is.
            lensPoint.reset();
            build(onMonitor, [&] { magnifier_modes::SetPerScreenMagnifier(cfg, index, windowManager, monitors); });
        } else if (newMode == "camera") {
            build(onMonitor, [&] { magnifier_modes::SetCameraMagnifier(cfg, index, windowManager, monitors); });
        } else if (newMode == "none") {
            build(monitorRect, [&] { windowManager.DestroyMagnificationWindows(index); });
        } else {
            LOG_WARN("Unknown magnifier mode: {} at kivo.windows.{}.mode", newMode, index);
        }
        // A window without a picture (mode "none", or controls the platform would not create)
        // would cover its part of the screen in black.
        setAlpha(showsPicture() ? 255 : 0);
    }
    lock.unlock();
    for (std::size_t j = 0; j < magnificationWindows.size(); ++j) {
        magnificationWindows[j]->ConfigUpdate(settings, index, j, monitors);
    }
}
