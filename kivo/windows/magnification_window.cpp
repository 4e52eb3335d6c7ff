#include "magnification_window.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <stdexcept>
#include <thread>

#include "../threading/address_wait.h"
#include "../log.h"
#include "logic/geometry.h"
#include "magnification_api.h"
#include "logic/magnifier_settings.h"
#include "win_geometry.h"

namespace {

// Values of `created`.
constexpr int32_t notCreated = 0;
constexpr int32_t isCreated = 1;
// Creation failed, or the window was destroyed before it was created: waiters go on at once.
constexpr int32_t creationFailed = 2;

constexpr auto glideStep = std::chrono::milliseconds(10);

bool sameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

using SetLensSmoothingFn = BOOL(WINAPI*)(HWND, BOOL);

// The optional entry point, looked up once per process in the magnification.dll already loaded.
SetLensSmoothingFn lensSmoothingFunction() {
    static const SetLensSmoothingFn function = [] {
        const HMODULE module = GetModuleHandleW(L"magnification.dll");
        if (module == nullptr) return SetLensSmoothingFn{nullptr};
        return reinterpret_cast<SetLensSmoothingFn>(
            reinterpret_cast<void*>(GetProcAddress(module, "MagSetLensUseBitmapSmoothing")));
    }();
    return function;
}

}  // namespace

MagnificationWindow::MagnificationWindow(HINSTANCE instance, RECT windowRect, HWND parent, RECT source, RECT panning)
    : WindowBase(instance, windowRect), parent(parent), lerpTarget(toWin(geometry::Centre(toRect(source)))),
      sourceRect(source), panningArea(panning), centre(lerpTarget), configuredRect(windowRect) {}

MagnificationWindow::~MagnificationWindow() {
    // A glide still running has no window left to move: stop it at its next step.
    cancelRequested.exchange(1);
    if (lerpDone.valid()) lerpDone = {};
    worker.Stop();
    // Nobody may wait on a window that is gone.
    int32_t expected = notCreated;
    if (created.compare_exchange_strong(expected, creationFailed)) WakeAllWaiters(created);
}

void MagnificationWindow::Create() {
    // No other thread uses the control before it exists.
    const RECT& rect = rectUnderLock();
    hwnd = CreateWindowExW(0, WC_MAGNIFIER, L"Child window", WS_CHILD | WS_VISIBLE | WS_BORDER | MS_SHOWMAGNIFIEDCURSOR,
                           rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, parent, nullptr,
                           instance, nullptr);
    if (hwnd == nullptr) {
        LOG_ERROR("Child window creation failed with {}", GetLastError());
        created.exchange(creationFailed);
        WakeAllWaiters(created);
        return;
    }
    control.store(hwnd);
    // The first source is set before anyone else may use the control, so no other thread holds
    // the source lock while this thread (which the platform may need) waits for it.
    applySource();
    created.exchange(isCreated);
    WakeAllWaiters(created);
}

void MagnificationWindow::Destroy() {
    destroyed.exchange(1);
    int32_t expected = notCreated;
    if (created.compare_exchange_strong(expected, creationFailed)) WakeAllWaiters(created);
    control.store(nullptr);
    WindowBase::Destroy();
}

bool MagnificationWindow::WaitCreated() const {
    int32_t state = created.load();
    while (state == notCreated) {
        WaitWhileEqual(created, notCreated);
        state = created.load();
    }
    return state == isCreated;
}

float MagnificationWindow::mouseBoundary() const {
    return boundaries[static_cast<std::size_t>(panning::TrackingSource::mouse)];
}

void MagnificationWindow::setSourceArea(RECT r) {
    sourceRect = r;
    if (!MagSetWindowSource(control.load(), r)) LOG_TRACE("MagSetWindowSource failed with {}", GetLastError());
}

void MagnificationWindow::panTo(LONG x, LONG y, float boundary) {
    const auto origin = CalculateSourceOrigin(zoom->GetLevel(), boundary, toRect(rectUnderLock()), toRect(sourceRect),
                                              toRect(panningArea), x, y);
    centre = POINT{x, y};
    setSourceArea(toWin(origin));
}

void MagnificationWindow::UpdateWindow() {
    const HWND handle = control.load();
    if (handle != nullptr && !InvalidateRect(handle, nullptr, TRUE)) {
        LOG_TRACE("InvalidateRect failed with {}", GetLastError());
    }
}

void MagnificationWindow::applySource() {
    {
        std::lock_guard lock(sourceLock);
        panTo(centre.x, centre.y, mouseBoundary());
    }
    UpdateWindow();
}

void MagnificationWindow::UpdateSource() {
    if (!WaitCreated()) return;
    applySource();
}

void MagnificationWindow::moveWindow(const RECT& r) {
    SetWindowPos(control.load(), nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, 0);
}

bool MagnificationWindow::PansOver(LONG x, LONG y) const {
    std::lock_guard lock(sourceLock);
    return panningArea.left <= x && x <= panningArea.right && panningArea.top <= y && y <= panningArea.bottom;
}

POINT MagnificationWindow::CentreOnItsDisplay() const {
    std::lock_guard lock(sourceLock);
    POINT p = centre;
    if (panningArea.right > panningArea.left) p.x = std::min(p.x, panningArea.right - 1);
    if (panningArea.bottom > panningArea.top) p.y = std::min(p.y, panningArea.bottom - 1);
    return p;
}

RECT MagnificationWindow::Rect() const {
    std::lock_guard lock(sourceLock);
    return rectUnderLock();
}

void MagnificationWindow::MoveTo(RECT r) {
    std::lock_guard lock(sourceLock);
    setRectUnderLock(r);
    moveWindow(r);
}

void MagnificationWindow::GlideToLastTarget() {
    POINT target;
    {
        std::lock_guard lock(lerpLock);
        target = lerpTarget;
    }
    StartLerp(target.x, target.y);
}

void MagnificationWindow::OnMouseMove(LONG x, LONG y) {
    if (created.load() != isCreated || !trackToMouse.load()) return;
    if (!PansOver(x, y)) {
        if (qualityMode.load()) {
            std::lock_guard lock(sourceLock);
            MagSetWindowSource(control.load(), sourceRect);
        }
        return;
    }
    // A glide towards a tracking rectangle is not interrupted by the mouse.
    if (lerpRunning.load()) return;
    {
        std::lock_guard lock(sourceLock);
        // Points repeat: the hook reports moves the view has already followed.
        if (x == centre.x && y == centre.y) return;
        // The time-out runs from before the view moves: whoever sees the view follow the
        // pointer also sees rectangles held back.
        if (mouseTimeout.load() != 0) lastMouseMove.store(steadyNow());
        // A tracking rectangle gave the resizing lens its size; the pointer gives it back.
        if (resizingLens && !sameRect(rectUnderLock(), configuredRect)) {
            setRectUnderLock(configuredRect);
            moveWindow(configuredRect);
        }
        panTo(x, y, mouseBoundary());
    }
    UpdateWindow();
}

void MagnificationWindow::LerpToFocusRectangle(RECT r, bool keepLensInPlace, const std::string& source) {
    if (destroyed.load() != 0) return;
    if (!WaitCreated()) return;
    if (panning::MouseHasPriority(steadyNow(), lastMouseMove.load(), mouseTimeout.load())) return;
    {
        std::lock_guard lock(sourceLock);
        currentBoundary.store(panning::BoundaryFor(boundaries, source));
        if (!keepLensInPlace && resizingLens) {
            const auto size = panning::ResizedLensSize(toRect(r), zoom->GetLevel(), toRect(panningArea));
            const RECT resized{0, 0, size.x, size.y};
            setRectUnderLock(resized);
            moveWindow(resized);
        }
    }
    const POINT target = alignCentre.load() ? toWin(geometry::Centre(toRect(r))) : POINT{r.left, r.top};
    StartLerp(target.x, target.y);
}

void MagnificationWindow::StartLerp(LONG x, LONG y) {
    if (!WaitCreated()) return;
    std::lock_guard lock(lerpLock);
    cancelRequested.exchange(1);
    // The running glide sees the request within one step.
    if (lerpDone.valid()) lerpDone.wait();
    cancelRequested.exchange(0);
    lerpTarget = POINT{x, y};
    POINT from;
    {
        std::lock_guard source(sourceLock);
        from = centre;
    }
    lerpDone = worker.Push([this, from, to = lerpTarget] { LerpTask(from, to); });
}

void MagnificationWindow::LerpTask(POINT from, POINT to) {
    lerpRunning.store(true);
    const int64_t duration = panning::GlideDuration(lerpingSpeed.load());
    const auto start = std::chrono::steady_clock::now();
    auto now = start;
    // Steps keep a 10 ms cadence from the start, whatever each step costs.
    auto nextStep = start;
    while (cancelRequested.load() == 0 && destroyed.load() == 0) {
        const float t = panning::GlideProgress(std::chrono::duration_cast<std::chrono::nanoseconds>(now - start).count(),
                                               duration);
        const auto point = panning::GlidePoint({from.x, from.y}, {to.x, to.y}, t);
        const HWND handle = control.load();
        if (smoothMagnification) {
            zoom->SetLevel(handle, panning::GlideLevel(zoom->GetLevel(), startLevel, targetLevel, t));
        }
        {
            std::lock_guard lock(sourceLock);
            panTo(point.x, point.y, resizingLens ? 0.5f : currentBoundary.load());
        }
        UpdateWindow();
        if (t >= 1) break;
        nextStep += glideStep;
        now = std::chrono::steady_clock::now();
        if (nextStep < now) nextStep = now;
        std::this_thread::sleep_until(nextStep);
        now = std::chrono::steady_clock::now();
    }
    startLevel = zoom->GetLevel();
    if (smoothMagnification && cancelRequested.load() == 0 && startLevel != targetLevel) {
        configuredLevel.store(std::numeric_limits<float>::quiet_NaN());
    }
    lerpRunning.store(false);
}

void MagnificationWindow::SetBitmapSmoothing(bool on) {
    const SetLensSmoothingFn function = lensSmoothingFunction();
    if (function == nullptr) {
        LOG_ERROR("Unable to find address of MagSetLensUseBitmapSmoothing");
        return;
    }
    bitmapSmoothing = on;
    if (!function(control.load(), on ? TRUE : FALSE)) {
        LOG_TRACE("MagSetLensUseBitmapSmoothing failed with {}", GetLastError());
    }
}

void MagnificationWindow::ConfigUpdate(const nlohmann::json& settings, std::size_t hostIndex, std::size_t windowIndex,
                                       const std::vector<MONITORINFOEXW>& monitors) {
    using magnifier_settings::Element;
    if (!WaitCreated()) return;
    const auto& kivo = settings.at("kivo");
    const auto& hostCfg = Element(kivo.at("windows"), hostIndex);
    const auto& cfg = Element(hostCfg.at("magnification-windows"), windowIndex);
    const RECT& hostMonitor = monitorAt(monitors, static_cast<int64_t>(hostIndex));
    const auto hostArea = geometry::HostArea(toRect(hostMonitor), magnifier_settings::ReadArea(hostCfg.at("area")));

    // Geometry.
    const RECT r = toWin(geometry::HostArea(hostArea, magnifier_settings::ReadArea(cfg.at("area"))));
    bool moved = false;
    {
        std::lock_guard lock(sourceLock);
        if (!sameRect(r, rectUnderLock())) {
            configuredRect = r;
            setRectUnderLock(r);
            moveWindow(r);
            moved = true;
        }
    }
    if (moved) UpdateSource();

    // Lens resizing.
    const auto mode = hostCfg.at("mode").get<std::string>();
    resizingLens = mode == "resizing-lens";

    // Colour scheme: set only when the control shows something else.
    colorScheme.Apply(control.load(), color_scheme::Read(hostCfg));

    // Zoom level: at once, or gliding with smooth magnification (the previous update's flag).
    // Compared with the level the settings named last, so zoom steps survive an unchanged level.
    const float level = magnifier_settings::ReadFloat(cfg.at("magnification-level"));
    if (level != configuredLevel.load()) {
        if (!panning::IsUsableLevel(level)) {
            LOG_WARN("Ignoring magnification level {} at kivo.windows.{}.magnification-windows.{}", level, hostIndex,
                     windowIndex);
        } else if (smoothMagnification) {
            // A glide that ends short of the level (refused by the platform) forgets it again.
            configuredLevel.store(level);
            startLevel = zoom->GetLevel();
            targetLevel = level;
            GlideToLastTarget();
        } else {
            // Recorded only once the platform took it, so that the next update tries a refused
            // level again.
            if (zoom->SetLevel(control.load(), level)) configuredLevel.store(level);
            targetLevel = zoom->GetLevel();
            UpdateSource();
        }
    }

    // Panning area.
    const int32_t index = magnifier_settings::ReadInt32(cfg.at("panning-area-monitor-index"));
    if (index != panningMonitorIndex) {
        // The host window's own screen rectangle in "camera" mode, else the monitor named.
        const RECT area = mode == "camera" ? toWin(geometry::Offset(hostArea, {hostMonitor.left, hostMonitor.top}))
                                           : monitorAt(monitors, index);
        {
            std::lock_guard lock(sourceLock);
            panningArea = area;
        }
        panningMonitorIndex = index;
        UpdateSource();
    }

    // Globals, applied together once all of them have been read.
    const auto globals = magnifier_settings::ReadGlobals(kivo);
    lerpingSpeed.store(globals.lerpingSpeed);
    smoothMagnification = globals.smoothMagnification;
    if (globals.bitmapSmoothing != bitmapSmoothing) SetBitmapSmoothing(globals.bitmapSmoothing);
    qualityMode.store(globals.qualityMode);
    trackToMouse.store(globals.trackToMouse);
    {
        std::lock_guard lock(sourceLock);
        boundaries = globals.boundaries;
    }
    alignCentre.store(globals.alignCentre);
    mouseTimeout.store(globals.mouseTimeout);
}
