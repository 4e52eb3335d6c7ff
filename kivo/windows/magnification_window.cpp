#include "magnification_window.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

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

bool sameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The optional entry point, looked up once per process in the magnification.dll already loaded.
MagSetLensUseBitmapSmoothingFn lensSmoothingFunction() {
    static const auto function =
        OptionalMagnificationEntry<MagSetLensUseBitmapSmoothingFn>("MagSetLensUseBitmapSmoothing");
    return function;
}

}  // namespace

MagnificationWindow::MagnificationWindow(HINSTANCE instance, RECT windowRect, HWND parent, RECT source, RECT panning)
    : WindowBase(instance, windowRect), parent(parent), sourceRect(source), panningArea(panning),
      centre(toWin(geometry::Centre(toRect(source)))), configuredRect(windowRect),
      glide({[this] { return glideStart(); }, [this](geometry::Point point, float t) { return glideStep(point, t); },
             [this](bool cancelled) { glideEnded(cancelled); }},
            geometry::Centre(toRect(source))) {}

MagnificationWindow::~MagnificationWindow() {
    // A glide still running has no window left to move.
    glide.Stop();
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

bool MagnificationWindow::WaitCreated() const { return WaitUntilNot(created, notCreated) == isCreated; }

bool MagnificationWindow::IsCreated() const { return created.load() == isCreated; }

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
    // A control that was never created shows nothing: commands and tracking pass it by.
    if (!IsCreated()) return false;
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

void MagnificationWindow::GlideToLevel(float level) {
    startLevel = zoom->GetLevel();
    targetLevel = level;
    levelGliding = true;
    if (WaitCreated()) glide.StartAgain();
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
    if (glide.Running()) return;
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
    float boundary;
    {
        std::lock_guard lock(sourceLock);
        boundary = panning::BoundaryFor(boundaries, source);
        if (!keepLensInPlace && resizingLens) {
            const auto size = panning::ResizedLensSize(toRect(r), zoom->GetLevel(), toRect(panningArea));
            const RECT resized{0, 0, size.x, size.y};
            setRectUnderLock(resized);
            moveWindow(resized);
        }
    }
    // The boundary changes once the glide before has ended: that glide's last step must not
    // take this request's boundary to its own target.
    if (WaitCreated()) {
        glide.Start(panning::GlideTarget(toRect(r), alignCentre.load()), [&] { currentBoundary.store(boundary); });
    }
}

geometry::Point MagnificationWindow::glideStart() {
    std::lock_guard lock(sourceLock);
    return {centre.x, centre.y};
}

bool MagnificationWindow::glideStep(geometry::Point point, float t) {
    if (destroyed.load() != 0) return false;
    const HWND handle = control.load();
    // The level glides with smooth magnification. An update may turn that off while a zoom
    // glide runs: the level then goes to its target at once instead of staying short of it.
    // Other glides leave the level alone, zoom steps included.
    const bool smooth = smoothMagnification;
    if (smooth || levelGliding) {
        zoom->SetLevel(handle,
                       smooth ? panning::GlideLevel(zoom->GetLevel(), startLevel, targetLevel, t) : targetLevel.load());
        if (zoom->GetLevel() == targetLevel) levelGliding = false;
    }
    {
        std::lock_guard lock(sourceLock);
        panTo(point.x, point.y, resizingLens ? 0.5f : currentBoundary.load());
    }
    UpdateWindow();
    return true;
}

void MagnificationWindow::glideEnded(bool cancelled) {
    startLevel = zoom->GetLevel();
    if ((smoothMagnification || levelGliding) && !cancelled && startLevel != targetLevel) {
        configuredLevel.store(std::numeric_limits<float>::quiet_NaN());
    }
}

void MagnificationWindow::SetBitmapSmoothing(bool on) {
    const MagSetLensUseBitmapSmoothingFn function = lensSmoothingFunction();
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
            GlideToLevel(level);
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
    glide.SetSpeed(globals.lerpingSpeed);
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
