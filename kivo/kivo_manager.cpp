#include "kivo_manager.h"

#include <algorithm>
#include <climits>

#include "threading/address_wait.h"
#include "log.h"
#include "logic/text.h"
#include "windows/logic/follower.h"
#include "windows/logic/geometry.h"
#include "windows/magnification_api.h"
#include "windows/win_geometry.h"

namespace {

// Single-entry flags: set returns whether the flag was already set.
bool testAndSet(std::atomic<int32_t>& flag) { return flag.exchange(1) == 1; }

void waitUntilClear(std::atomic<int32_t>& flag) { WaitWhileEqual(flag, 1); }

void clearAndWake(std::atomic<int32_t>& flag) {
    flag.exchange(0);
    WakeAllWaiters(flag);
}

}  // namespace

KIVOManager::KIVOManager() : instance(ModuleInstance()) {}

KIVOManager::~KIVOManager() { Shutdown(); }

void KIVOManager::Hello() { LOG_TRACE("Hello From KIVOManager!"); }

void KIVOManager::Init() {
    inputManager.Start(instance);
    monitorManager.EnumerateMonitors();
    windowManager.SetDisplayChangeHandler([this] { startRebuild(); });
    // Without magnification the library goes on (the overlay needs none); the refusal is in the
    // log, and every settings update asks again.
    windowManager.Init(instance);
    configManager.SetCallback([this](const nlohmann::json& settings) { applySettings(settings); });
    overlay.AddComponent(&highlighter);
    overlay.AddComponent(&crosshair);
    overlay.Start(instance);
    initialised = true;
    LOG_TRACE("KIVOManager Init complete");
}

void KIVOManager::startRebuild() {
    try {
        StartWorker([this] { Reinitialize(); });
    } catch (const std::exception& e) {
        LOG_ERROR("Failed to start a worker thread: {}", e.what());
    }
}

void KIVOManager::applySettings(const nlohmann::json& settings) {
    windowManager.ConfigUpdate(settings, inputManager, monitorManager.Monitors());
    for (RenderComponent* component : overlay.Components()) component->ConfigUpdate(settings);
}

void KIVOManager::Shutdown() {
    if (shutDown.exchange(true)) return;
    // A settings update, a resize or a rebuild that has been started finishes first; so does
    // one whose thread has not begun to run yet. Later ones see `shutDown` and do nothing.
    workers.JoinAll();
    waitUntilClear(configUpdating);
    // Taking down a window can wait on the system (a window manager acknowledging that a
    // full-screen window is gone): the overlay's and the magnifiers' go at the same time.
    overlay.RequestStop();
    inputManager.Stop();
    if (initialised) windowManager.DestroyMagnifiers();
    // A display change that arrived before the windows were gone.
    workers.JoinAll();
    overlay.Stop();
}

template <typename Action>
void KIVOManager::forEachWindowUnderPointer(Action&& action) {
    const auto windowsInUse = windowManager.LockWindowsShared();
    const POINT p = inputManager.LastCursorPosition();
    for (MagnificationWindow& window : windowManager.GetMagnificationWindowsByPanningSourceCoordinates(p.x, p.y)) {
        action(window);
    }
}

void KIVOManager::IncreaseMagnification() {
    try {
        forEachWindowUnderPointer([](MagnificationWindow& window) { window.ZoomIn(); });
    } catch (const std::exception& e) {
        LOG_TRACE("IncreaseMagnification failed with: {}", e.what());
    }
}

void KIVOManager::DecreaseMagnification() {
    try {
        forEachWindowUnderPointer([](MagnificationWindow& window) { window.ZoomOut(); });
    } catch (const std::exception& e) {
        LOG_TRACE("DecreaseMagnification failed with: {}", e.what());
    }
}

void KIVOManager::SetColorScheme(const MAGCOLOREFFECT& effect) {
    try {
        forEachWindowUnderPointer([&](MagnificationWindow& window) { window.SetColorScheme(effect); });
    } catch (const std::exception& e) {
        LOG_TRACE("SetColorScheme failed with: {}", e.what());
    }
}

void KIVOManager::SwitchMagnificationWindow() {
    try {
        const auto windowsInUse = windowManager.LockWindowsShared();
        const POINT p = inputManager.LastCursorPosition();
        const std::size_t current = windowManager.GetHostWindowIdxByMagnificationWindowPanningSourceCoordinates(p.x,
                                                                                                                p.y);
        const std::size_t next = (current + 1) % windowManager.HostWindowCount();
        // The first control of the next host window that exists.
        const auto& children = windowManager.Host(next).MagnificationWindows();
        const auto first = std::find_if(children.begin(), children.end(),
                                        [](const auto& child) { return child->IsCreated(); });
        if (first == children.end()) throw std::out_of_range("invalid vector subscript");
        MagnificationWindow& target = **first;
        // Not the bare centre: one on the panning area's right or bottom edge lies on the next
        // display, and the pointer would stay there however often the user switched.
        const POINT centre = target.CentreOnItsDisplay();

        LONG minLeft = LONG_MAX, minTop = LONG_MAX, maxRight = LONG_MIN, maxBottom = LONG_MIN;
        for (const auto& monitor : monitorManager.Monitors()) {
            minLeft = std::min(minLeft, monitor.rcMonitor.left);
            minTop = std::min(minTop, monitor.rcMonitor.top);
            maxRight = std::max(maxRight, monitor.rcMonitor.right);
            maxBottom = std::max(maxBottom, monitor.rcMonitor.bottom);
        }
        const float width = static_cast<float>(minLeft < 0 ? maxRight - minLeft : maxRight);
        const float height = static_cast<float>(minTop < 0 ? maxBottom - minTop : maxBottom);
        INPUT input{};
        input.type = INPUT_MOUSE;
        input.mi.dx = static_cast<LONG>(static_cast<float>(centre.x - minLeft) * 65535.0f / width);
        input.mi.dy = static_cast<LONG>(static_cast<float>(centre.y - minTop) * 65535.0f / height);
        input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_VIRTUALDESK | MOUSEEVENTF_ABSOLUTE;
        if (SendInput(1, &input, sizeof(INPUT)) != 1) {
            LOG_TRACE("SendInput({}, {}) failed with {}", input.mi.dx, input.mi.dy, GetLastError());
        }
        inputManager.SetLastCursorPosition(centre.x, centre.y);
        target.OnMouseMove(centre.x, centre.y);
    } catch (const std::out_of_range& e) {
        LOG_TRACE("SwitchMagnificationWindow failed with: {}", e.what());
    }
}

void KIVOManager::ResizeMagnificationWindows(bool grow) {
    if (testAndSet(resizing)) return;
    try {
        const auto windowsInUse = windowManager.LockWindowsShared();
        const POINT p = inputManager.LastCursorPosition();
        const std::size_t index = windowManager.GetHostWindowIdxByMagnificationWindowPanningSourceCoordinates(p.x, p.y);
        windowManager.Host(index).ResizeMagnificationWindows(grow);
    } catch (const std::out_of_range& e) {
        LOG_TRACE("Resize failed with: {}", e.what());
    }
    clearAndWake(resizing);
}

void KIVOManager::SetTrackingRectangle(RECT rect, bool keepLensInPlace, const std::string& source) {
    if (windowManager.Engine() == "fullscreen") {
        windowManager.Fullscreen().SetTrackingRectangle(rect, source);
        return;
    }
    try {
        const auto windowsInUse = windowManager.LockWindowsShared();
        // Without overflow for rectangles at the limits of LONG.
        const auto centre = geometry::Centre(toRect(rect));
        const LONG cx = centre.x;
        const LONG cy = centre.y;
        std::vector<std::reference_wrapper<MagnificationWindow>> targets;
        try {
            targets = windowManager.GetMagnificationWindowsByPanningSourceCoordinates(cx, cy);
        } catch (const std::out_of_range&) {
            std::vector<geometry::Rect> displays;
            for (const auto& monitor : monitorManager.Monitors()) displays.push_back(toRect(monitor.rcMonitor));
            const auto fallback = following::FallBackToDisplay(toRect(rect), displays);
            if (!fallback) throw;
            targets = windowManager.GetMagnificationWindowsByPanningSourceCoordinates(fallback->lookup.x,
                                                                                      fallback->lookup.y);
            rect = toWin(fallback->rect);
        }
        if (targets.empty()) throw std::out_of_range("No MagnificationWindow found");
        if (!keepLensInPlace) {
            const std::size_t host = windowManager.GetHostWindowIdxByMagnificationWindowPanningSourceCoordinates(cx,
                                                                                                                 cy);
            windowManager.Host(host).OnTrackingRectangle(rect);
        }
        LOG_TRACE("SetTrackingRectangle calling LerpToFocusRectangle with [{}, {}, {}, {}]", rect.left, rect.top,
                  rect.right, rect.bottom);
        targets.front().get().LerpToFocusRectangle(rect, keepLensInPlace, source);
    } catch (const std::out_of_range& e) {
        LOG_TRACE("SetTrackingRectangle failed with: {}", e.what());
    }
}

void KIVOManager::ConfigUpdate(const std::string& path) {
    RequestConfigUpdate(path);
    ApplyRequestedConfig();
}

void KIVOManager::RequestConfigUpdate(const std::string& path) {
    std::lock_guard lock(pendingLock);
    pendingPath = path;
    hasPendingPath = true;
}

void KIVOManager::ApplyRequestedConfig() {
    if (shutDown.load()) return;
    {
        // One update at a time, and the latest request always wins: a request that arrives while
        // an update runs is applied once that update ends, replacing any older one still waiting.
        std::lock_guard lock(pendingLock);
        if (testAndSet(configUpdating)) {
            if (hasPendingPath) LOG_TRACE("A settings update is running; {} will be applied after it", pendingPath);
            return;
        }
    }
    for (;;) {
        std::string next;
        {
            std::lock_guard lock(pendingLock);
            // Cleared under the same lock under which a new request is recorded and tested, so
            // no request is left behind.
            if (!hasPendingPath || shutDown.load()) {
                configUpdating.exchange(0);
                break;
            }
            next = std::move(pendingPath);
            hasPendingPath = false;
        }
        std::lock_guard lock(rebuildLock);
        LOG_TRACE("Settings update from {} started", next);
        try {
            configManager.CheckForUpdates(ToPath(next));
        } catch (const std::exception& e) {
            LOG_ERROR("Exception while applying config: {}", e.what());
        }
        // Whatever the file held, the host (and a test) can tell when this request ran.
        LOG_TRACE("Settings update from {} ended", next);
    }
    WakeAllWaiters(configUpdating);
}

void KIVOManager::Reinitialize() {
    // Display changes come in bursts (docking, a projector): one that arrives while a rebuild
    // runs makes that rebuild run once more when it ends, so the windows end up laid out for the
    // displays as they are, not as they were when the first change arrived.
    rebuildRequested.store(true);
    while (!shutDown.load() && rebuildRequested.load()) {
        if (testAndSet(rebuilding)) return;  // the running rebuild sees the request
        while (!shutDown.load() && rebuildRequested.load()) rebuildWindows();
        clearAndWake(rebuilding);
    }
}

void KIVOManager::rebuildWindows() {
    try {
        std::lock_guard lock(rebuildLock);
        windowManager.DestroyHostWindows();
        HostWindow::TearDown();
        HostWindow::Setup(instance, L"HostWindow");
        {
            // Commands read the display list while they hold the windows shared.
            const auto noCommandRuns = windowManager.LockWindowsExclusive();
            // Every change reported until now is seen by this enumeration; a later one makes
            // another rebuild.
            rebuildRequested.store(false);
            monitorManager.EnumerateMonitors();
        }
        configManager.ApplyStoredConfig();
        // A change while the windows were away reached no window of the library.
        if (monitorManager.LayoutChanged()) rebuildRequested.store(true);
    } catch (const std::exception& e) {
        LOG_ERROR("Reinitialize failed with: {}", e.what());
        // Not again at once: the next display change tries anew.
        rebuildRequested.store(false);
    } catch (...) {
        LOG_ERROR("Reinitialize failed with: an unknown exception");
        rebuildRequested.store(false);
    }
}
