#include "fullscreen_magnifier.h"

#include <stdexcept>

#include "../threading/address_wait.h"
#include "../log.h"
#include "display_change.h"
#include "logic/fullscreen_view.h"
#include "logic/geometry.h"
#include "magnification_api.h"
#include "logic/magnifier_settings.h"
#include "modules/color_scheme/color_scheme_module.h"
#include "win_geometry.h"

namespace {

// The running instance, for the notification window's procedure (it has no context argument).
std::atomic<FullscreenMagnifier*> activeFullscreenMagnifier{nullptr};

constexpr wchar_t notificationClass[] = L"DeviceNotificationWindowClass";

// The optional entry point, looked up once per process in the magnification.dll already loaded.
MagSetFullscreenUseBitmapSmoothingFn fullscreenSmoothingFunction() {
    static const auto function =
        OptionalMagnificationEntry<MagSetFullscreenUseBitmapSmoothingFn>("MagSetFullscreenUseBitmapSmoothing");
    return function;
}

}  // namespace

RECT VirtualScreenRect() {
    const int left = GetSystemMetrics(SM_XVIRTUALSCREEN);
    const int top = GetSystemMetrics(SM_YVIRTUALSCREEN);
    return RECT{left, top, left + GetSystemMetrics(SM_CXVIRTUALSCREEN), top + GetSystemMetrics(SM_CYVIRTUALSCREEN)};
}

FullscreenMagnifier::~FullscreenMagnifier() {
    Destroy(registeredWith);
    if (registeredWith != nullptr) registeredWith->UnregisterConsumer(this);
}

bool FullscreenMagnifier::waitCreated() const { return WaitUntilNot(created, starting) == isCreated; }

void FullscreenMagnifier::Create(HINSTANCE moduleInstance, RECT screen, InputManager& inputManager) {
    if (created.load() == isCreated) return;
    instance = moduleInstance;
    // Like a fresh magnifier window, the first view is centred on the screen.
    const auto centre = geometry::Centre(toRect(screen));
    if (!placed) glide.SetTarget(centre);
    {
        std::lock_guard lock(sourceLock);
        screenRect = screen;
        if (!placed) trackedPoint = toWin(centre);
        placed = true;
    }
    created.exchange(starting);
    if (registeredWith == nullptr) {
        inputManager.RegisterConsumer(this);
        registeredWith = &inputManager;
    }
    DWORD refused = 0;
    magnificationQueue
        .Push([this, &refused] {
            if (!MagInitialize()) {
                refused = GetLastError();
                LOG_ERROR("MagInitialize failed with {}", refused);
            }
            // Each start asks the platform anew whether input may follow the view.
            inputTransform = InputTransformState::allowed;
        })
        .get();
    if (refused != 0) {
        registeredWith->UnregisterConsumer(this);
        registeredWith = nullptr;
        created.exchange(notCreated);
        WakeAllWaiters(created);
        throw std::runtime_error(fmt::format("MagInitialize failed with {}", refused));
    }
    // A freshly initialised platform smooths nothing.
    bitmapSmoothing = false;
    activeFullscreenMagnifier.store(this);
    setupDeviceNotification();
    created.exchange(isCreated);
    WakeAllWaiters(created);
    UpdateSource(currentBoundary.load());
}

void FullscreenMagnifier::Destroy(InputManager* inputManager) {
    int32_t expected = isCreated;
    if (!created.compare_exchange_strong(expected, notCreated)) return;
    WakeAllWaiters(created);
    if (inputManager != nullptr && registeredWith == inputManager) {
        inputManager->UnregisterConsumer(this);
        registeredWith = nullptr;
    }
    glide.Cancel();
    {
        // An update already handing its origin to the platform finishes first; later ones see
        // that the magnifier is gone.
        std::lock_guard lock(sourceLock);
    }
    unregisterDeviceNotification();
    FullscreenMagnifier* self = this;
    activeFullscreenMagnifier.compare_exchange_strong(self, nullptr);
    magnificationQueue
        .Push([] {
            if (!MagUninitialize()) LOG_ERROR("MagUninitialize failed with {}", GetLastError());
        })
        .wait();
}

float FullscreenMagnifier::boundaryOf(panning::TrackingSource source) {
    std::lock_guard lock(settingsLock);
    return boundaries[static_cast<std::size_t>(source)];
}

void FullscreenMagnifier::UpdateSource(float boundary) {
    if (!waitCreated()) return;
    std::lock_guard lock(sourceLock);
    if (created.load() != isCreated) return;
    panTo(trackedPoint, boundary);
}

void FullscreenMagnifier::panTo(POINT point, float boundary) {
    const auto origin = CalculateSourceOrigin(level, boundary, toRect(screenRect), toRect(sourceArea),
                                              toRect(screenRect), point.x, point.y);
    setSourceArea(RECT{origin.left, origin.top, 0, 0});
}

void FullscreenMagnifier::setSourceArea(RECT area) {
    sourceArea = area;
    const float factor = level;
    const RECT screen = screenRect;
    const auto offsets = fullscreen::TransformOffsets({area.left, area.top}, toRect(screen), factor);
    magnificationQueue
        .Push([this, factor, offsets, area, screen] {
            if (!MagSetFullscreenTransform(factor, offsets.x, offsets.y)) {
                LOG_ERROR("MagSetFullscreenTransform failed with {}", GetLastError());
            }
            setInputTransform(area, screen, factor);
        })
        .wait();
}

void FullscreenMagnifier::setInputTransform(RECT area, RECT screen, float factor) {
    if (inputTransform == InputTransformState::refused) return;
    const auto source = fullscreen::InputSource({area.left, area.top}, GetSystemMetrics(SM_CXVIRTUALSCREEN),
                                                GetSystemMetrics(SM_CYVIRTUALSCREEN), factor);
    const RECT input{source.left, source.top, source.right, source.bottom};
    if (MagSetInputTransform(TRUE, &input, &screen)) {
        inputTransform = InputTransformState::allowed;
        return;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED) {
        // Only a process with UIAccess may route input; an ordinary host never gets it, so the
        // call is not made again until the next start. The view itself is unaffected.
        inputTransform = InputTransformState::refused;
        LOG_WARN("MagSetInputTransform failed with {}: the host process lacks UIAccess, so pen and touch input "
                 "will not follow the magnified view",
                 error);
    } else if (inputTransform == InputTransformState::failing) {
        // Called at every step of the view: the first failure is the news.
        LOG_TRACE("MagSetInputTransform failed with {}", error);
    } else {
        inputTransform = InputTransformState::failing;
        LOG_ERROR("MagSetInputTransform failed with {}", error);
    }
}

void FullscreenMagnifier::OnMouseEvent(UINT message, const MSLLHOOKSTRUCT& event) {
    if (message != WM_MOUSEMOVE || created.load() != isCreated || !trackToMouse.load()) return;
    const float boundary = boundaryOf(panning::TrackingSource::mouse);
    {
        std::lock_guard lock(sourceLock);
        if (created.load() != isCreated || gliding) return;
        // Points repeat: the hook reports moves the view has already followed.
        if (event.pt.x == trackedPoint.x && event.pt.y == trackedPoint.y) return;
        // The time-out runs from before the view moves: whoever sees the view follow the
        // pointer also sees rectangles held back.
        if (mouseTimeout.load() != 0) lastMouseMove.store(steadyNow());
        trackedPoint = event.pt;
        panTo(trackedPoint, boundary);
    }
}

void FullscreenMagnifier::SetTrackingRectangle(RECT rect, const std::string& source) {
    if (!waitCreated()) return;
    if (panning::MouseHasPriority(steadyNow(), lastMouseMove.load(), mouseTimeout.load())) return;
    float boundary;
    {
        std::lock_guard lock(settingsLock);
        boundary = panning::BoundaryFor(boundaries, source);
    }
    // The boundary changes once the glide before has ended: that glide's last step must not
    // take this request's boundary to its own target.
    if (waitCreated()) {
        glide.Start(panning::GlideTarget(toRect(rect), alignCentre.load()), [&] { currentBoundary.store(boundary); });
    }
}

geometry::Point FullscreenMagnifier::glideStart() {
    std::lock_guard lock(sourceLock);
    gliding = true;
    return {trackedPoint.x, trackedPoint.y};
}

bool FullscreenMagnifier::glideStep(geometry::Point point, float t) {
    std::lock_guard lock(sourceLock);
    if (created.load() != isCreated) return false;
    // The level glides with smooth magnification. An update may turn that off while a zoom
    // glide runs: the level then goes to its target at once instead of staying short of it.
    level = smoothMagnification.load() ? panning::GlideLevel(level, startLevel, targetLevel, t) : targetLevel.load();
    trackedPoint = toWin(point);
    panTo(trackedPoint, currentBoundary.load());
    if (t >= 1) gliding = false;
    return true;
}

void FullscreenMagnifier::glideEnded() {
    std::lock_guard lock(sourceLock);
    gliding = false;  // cut short
    startLevel.store(level);
}

void FullscreenMagnifier::setMagnificationLevel(float factor) {
    targetLevel.store(factor);
    if (smoothMagnification.load()) {
        {
            std::lock_guard lock(sourceLock);
            startLevel.store(level);
        }
        if (waitCreated()) glide.StartAgain();
    } else {
        {
            std::lock_guard lock(sourceLock);
            level = factor;
        }
        UpdateSource(currentBoundary.load());
    }
}

MAGCOLOREFFECT FullscreenMagnifier::getColorScheme() {
    MAGCOLOREFFECT effect{};
    magnificationQueue
        .Push([&effect] {
            if (!MagGetFullscreenColorEffect(&effect)) {
                LOG_INFO("MagGetFullscreenColorEffect failed with {}", GetLastError());
                effect = MAGCOLOREFFECT{};
            }
        })
        .wait();
    return effect;
}

void FullscreenMagnifier::setColorScheme(const MAGCOLOREFFECT& effect) {
    magnificationQueue
        .Push([effect] {
            MAGCOLOREFFECT copy = effect;
            if (!MagSetFullscreenColorEffect(&copy)) {
                LOG_INFO("MagSetFullscreenColorEffect failed with {}", GetLastError());
            }
        })
        .wait();
}

void FullscreenMagnifier::setBitmapSmoothing(bool on) {
    const auto function = fullscreenSmoothingFunction();
    magnificationQueue
        .Push([function, on] {
            if (!function(on ? TRUE : FALSE))
                LOG_TRACE("MagSetFullscreenUseBitmapSmoothing failed with {}", GetLastError());
        })
        .wait();
}

void FullscreenMagnifier::ConfigUpdate(const nlohmann::json& settings) {
    using magnifier_settings::Element;
    if (!waitCreated()) return;
    const auto& kivo = settings.at("kivo");
    const auto& window = Element(kivo.at("windows"), 0);
    const auto& magnifier = Element(window.at("magnification-windows"), 0);

    // Colour effect: set only when the screen shows something else.
    const auto matrix = color_scheme::Read(window);
    if (!color_scheme::SameBits(ToMatrix(getColorScheme()), matrix)) setColorScheme(ToEffect(matrix));

    // Magnification level, gliding with smooth magnification (the previous update's flag).
    // Compared with the level the view is at or gliding to.
    const float factor = magnifier_settings::ReadFloat(magnifier.at("magnification-level"));
    if (factor != targetLevel.load()) {
        if (!fullscreen::IsUsableLevel(factor)) {
            LOG_WARN("Ignoring magnification level {} at kivo.windows.0.magnification-windows.0: full-screen "
                     "magnification needs a level from 1 to 4096",
                     factor);
        } else {
            setMagnificationLevel(factor);
        }
    }

    // Globals, applied together once all of them have been read.
    const int32_t speed = magnifier_settings::ReadInt32(kivo.at("lerping-speed"));
    const bool smooth = kivo.at("smooth-magnification").get<bool>();
    const bool smoothing = kivo.at("bitmap-smoothing").get<bool>();
    const auto tracking = magnifier_settings::ReadTracking(kivo.at("tracking"));
    glide.SetSpeed(speed);
    smoothMagnification.store(smooth);
    trackToMouse.store(tracking.trackToMouse);
    {
        std::lock_guard lock(settingsLock);
        boundaries = tracking.boundaries;
    }
    alignCentre.store(tracking.alignCentre);
    mouseTimeout.store(tracking.mouseTimeout);
    // The only platform call among them comes last, once everything else is in force.
    if (smoothing != bitmapSmoothing) {
        if (fullscreenSmoothingFunction() == nullptr) {
            LOG_ERROR("Unable to find address of MagSetFullscreenUseBitmapSmoothing");
        } else {
            bitmapSmoothing = smoothing;
            setBitmapSmoothing(smoothing);
        }
    }
}

void FullscreenMagnifier::setupDeviceNotification() {
    notificationStop.store(false);
    std::promise<HWND> ready;
    auto window = ready.get_future();
    try {
        notificationThread = std::thread([this, &ready] { createDeviceNotificationWindow(&ready); });
    } catch (const std::exception& e) {
        LOG_WARN("Starting the device notification thread failed with: {}", e.what());
        return;
    }
    notificationWindow = window.get();
    if (notificationWindow == nullptr) return;
    monitorNotification = MonitorNotification(notificationWindow);
}

void FullscreenMagnifier::createDeviceNotificationWindow(std::promise<HWND>* ready) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = notificationProc;
    wc.hInstance = instance;
    wc.lpszClassName = notificationClass;
    if (!RegisterClassExW(&wc)) {
        LOG_WARN("RegisterClassEx failed with {}", GetLastError());
        ready->set_value(nullptr);
        return;
    }
    // Never shown; a top-level window, so display changes reach it.
    const HWND hwnd = CreateWindowExW(0, notificationClass, L"DeviceNotificationWindow", 0, 0, 0, 0, 0, nullptr,
                                      nullptr, instance, nullptr);
    if (hwnd == nullptr) {
        LOG_WARN("CreateWindowEx failed with {}", GetLastError());
        ready->set_value(nullptr);
        return;
    }
    ready->set_value(hwnd);
    MSG msg;
    while (!notificationStop.load()) {
        if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        } else {
            // Wakes at once for a message, sent ones included; the stop posts one.
            MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_ALLINPUT);
        }
    }
    DestroyWindow(hwnd);
}

LRESULT CALLBACK FullscreenMagnifier::notificationProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (IsDisplayChange(message, wParam)) {
        if (FullscreenMagnifier* magnifier = activeFullscreenMagnifier.load()) magnifier->onDisplayChange();
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

void FullscreenMagnifier::unregisterDeviceNotification() {
    notificationStop.store(true);
    monitorNotification.reset();
    if (notificationWindow != nullptr) PostMessageW(notificationWindow, WM_NULL, 0, 0);
    if (notificationThread.joinable()) notificationThread.join();
    UnregisterClassW(notificationClass, instance);
    notificationStop.store(false);
    notificationWindow = nullptr;
}

void FullscreenMagnifier::onDisplayChange() {
    const RECT screen = VirtualScreenRect();
    const float boundary = currentBoundary.load();
    std::lock_guard lock(sourceLock);
    if (created.load() != isCreated) return;
    screenRect = screen;
    sourceArea = RECT{};
    panTo(trackedPoint, boundary);
}
