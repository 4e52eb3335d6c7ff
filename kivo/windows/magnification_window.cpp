#include "magnification_window.h"

#include <limits>
#include <optional>
#include <stdexcept>

#include "../threading/address_wait.h"
#include "../log.h"
#include "logic/follower_glides.h"
#include "logic/geometry.h"
#include "magnification_api.h"
#include "logic/magnifier_settings.h"
#include "logic/panning.h"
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

}  // namespace

MagnificationWindow::MagnificationWindow(HINSTANCE instance, RECT windowRect, HWND parent, RECT source, RECT panning,
                                         bool magnifies)
    : WindowBase(instance, windowRect), parent(parent),
      zoom(magnifies ? std::make_unique<MagnificationModule>() : std::make_unique<NoMagnificationModule>()),
      follower(toRect(windowRect), toRect(source), toRect(panning)), configuredRect(windowRect),
      glide({[this] { return following::StartGlide(sourceLock, follower); },
             [this](geometry::Point point, float t) { return glideStep(point, t); },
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

void MagnificationWindow::showSource() {
    if (!MagSetWindowSource(control.load(), toWin(follower.Source()))) {
        LOG_TRACE("MagSetWindowSource failed with {}", GetLastError());
    }
}

void MagnificationWindow::setRect(const RECT& r) {
    setRectUnderLock(r);
    follower.SetView(toRect(r));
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
        follower.Recentre(zoom->GetLevel(), follower.MouseBoundary());
        showSource();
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
    return follower.Pans({x, y});
}

POINT MagnificationWindow::CentreOnItsDisplay() const {
    std::lock_guard lock(sourceLock);
    return toWin(follower.CentreOnItsDisplay());
}

RECT MagnificationWindow::Rect() const {
    std::lock_guard lock(sourceLock);
    return rectUnderLock();
}

void MagnificationWindow::MoveTo(RECT r) {
    std::lock_guard lock(sourceLock);
    setRect(r);
    moveWindow(r);
}

void MagnificationWindow::ZoomIn() {
    zoom->Increase(control.load());
    UpdateSource();
}

void MagnificationWindow::ZoomOut() {
    zoom->Decrease(control.load());
    UpdateSource();
}

void MagnificationWindow::SetColorScheme(const MAGCOLOREFFECT& effect) {
    colorScheme.SetColorScheme(control.load(), effect);
}

void MagnificationWindow::TakeZoom(const Zoom& carried) {
    // A control the platform would not create has no zoom to show.
    if (!IsCreated()) return;
    configuredLevel = carried.configuredLevel;
    if (smoothMagnification) {
        glideToLevel(carried.level);
    } else {
        zoom->SetLevel(control.load(), carried.level);
        targetLevel = zoom->GetLevel();
        UpdateSource();
    }
}

void MagnificationWindow::glideToLevel(float level) {
    startLevel = zoom->GetLevel();
    targetLevel = level;
    levelGliding = true;
    if (WaitCreated()) glide.StartAgain();
}

void MagnificationWindow::OnMouseMove(LONG x, LONG y) {
    if (created.load() != isCreated) return;
    {
        std::lock_guard lock(sourceLock);
        switch (follower.Decide({x, y})) {
            case following::PointerMove::ignored:
                return;
            case following::PointerMove::outside:
                if (qualityMode.load()) MagSetWindowSource(control.load(), toWin(follower.Source()));
                return;
            case following::PointerMove::followed:
                break;
        }
        // A tracking rectangle gave the resizing lens its size; the pointer gives it back.
        if (resizingLens && !sameRect(rectUnderLock(), configuredRect)) {
            setRect(configuredRect);
            moveWindow(configuredRect);
        }
        follower.Follow({x, y}, steadyNow(), zoom->GetLevel());
        showSource();
    }
    UpdateWindow();
}

void MagnificationWindow::LerpToFocusRectangle(RECT r, bool keepLensInPlace, const std::string& source) {
    if (destroyed.load() != 0) return;
    if (!WaitCreated()) return;
    std::optional<following::GlideRequest> request;
    {
        std::lock_guard lock(sourceLock);
        request = follower.OnTrackingRectangle(toRect(r), source, steadyNow());
        if (!request) return;
        if (!keepLensInPlace && resizingLens) {
            const auto size = panning::ResizedLensSize(toRect(r), zoom->GetLevel(), follower.PanningArea());
            const RECT resized{0, 0, size.x, size.y};
            setRect(resized);
            moveWindow(resized);
        }
    }
    if (WaitCreated()) following::StartRequestedGlide(glide, sourceLock, follower, *request);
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
        follower.GlideStep(point, t, zoom->GetLevel());
        showSource();
    }
    UpdateWindow();
    return true;
}

void MagnificationWindow::glideEnded(bool cancelled) {
    {
        std::lock_guard lock(sourceLock);
        follower.EndGlide();
    }
    startLevel = zoom->GetLevel();
    if ((smoothMagnification || levelGliding) && !cancelled && startLevel != targetLevel) {
        configuredLevel.store(std::numeric_limits<float>::quiet_NaN());
    }
}

void MagnificationWindow::SetBitmapSmoothing(bool on) {
    const MagSetLensUseBitmapSmoothingFn function = LensSmoothingEntry();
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
            setRect(r);
            moveWindow(r);
            moved = true;
        }
    }
    if (moved) UpdateSource();

    // Lens resizing: a resizing lens keeps the point of its glides centred.
    const auto mode = hostCfg.at("mode").get<std::string>();
    resizingLens = mode == "resizing-lens";
    {
        std::lock_guard lock(sourceLock);
        follower.SetCentredGlides(resizingLens);
    }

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
            glideToLevel(level);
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
            follower.SetPanningArea(toRect(area));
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
    std::lock_guard lock(sourceLock);
    follower.SetSettings(globals);
}
