#include "window_manager.h"

#include <stdexcept>

#include "../log.h"
#include "logic/magnifier_settings.h"
#include "magnification_api.h"

namespace {

// While true, RunMessageLoop ends after the message it is handling.
std::atomic<bool> messageLoopStop{false};

// Occupies the magnification thread until told to stop. The flag is read only between messages, so
// whoever sets it must also post a message to end a blocked GetMessageW.
void RunMessageLoop() {
    MSG msg;
    while (!messageLoopStop.load()) {
        // Zero means WM_QUIT and -1 an error; both end the pump.
        if (GetMessageW(&msg, nullptr, 0, 0) <= 0) return;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

bool readBool(const nlohmann::json& kivo, const char* key) { return kivo.at(key).get<bool>(); }

}  // namespace

WindowManager::~WindowManager() {
    messageLoopStop.exchange(true);
    HostWindow::TearDown();
    fullscreen.Destroy();
    if (magnificationInitialised) terminateMagnification();
}

void WindowManager::SetDisplayChangeHandler(std::function<void()> onDisplayChange) {
    displayChangeHandler = std::move(onDisplayChange);
}

bool WindowManager::Init(HINSTANCE moduleInstance) {
    instance = moduleInstance;
    HostWindow::Setup(instance, L"HostWindow");
    return initMagnification();
}

void WindowManager::DisplayChanged() const {
    if (displayChangeHandler) displayChangeHandler();
}

bool WindowManager::initMagnification() {
    bool initialised = false;
    magnificationThread
        .Push([this, &initialised] {
            magnificationThreadId.store(GetCurrentThreadId());
            initialised = MagInitialize() != FALSE;
            if (!initialised) LOG_ERROR("MagInitialize failed with {}", GetLastError());
        })
        .get();
    magnificationInitialised = initialised;
    return initialised;
}

// Call this with the pump stopped: the task below queues behind a running pump, and the wait would
// not end.
void WindowManager::terminateMagnification() {
    magnificationInitialised = false;
    if (!MagShowSystemCursor(TRUE)) LOG_WARN("MagShowSystemCursor(true) failed with {}", GetLastError());
    magnificationThread
        .Push([] {
            if (!MagUninitialize()) LOG_ERROR("MagUninitialize failed with {}", GetLastError());
        })
        .wait();
}

// Asks the pump to end but does not wait for it; a task pushed next simply queues behind it. The
// flag is set before the message is posted, so the woken pump finds it true.
void WindowManager::stopMessageLoop() {
    messageLoopStop.exchange(true);
    // Wake the pump even when no timer message is due.
    if (const DWORD id = magnificationThreadId.load(); id != 0) PostThreadMessageW(id, WM_NULL, 0, 0);
}

// The flag is cleared first, or the new pump would return at once. Nobody waits for this task,
// since it ends only when the pump is stopped.
void WindowManager::restartMessageLoop() {
    messageLoopStop.exchange(false);
    magnificationThread.Push(RunMessageLoop);
}

// Only slots below the published count are handed out; a slot above it may be empty or still under
// construction.
HostWindow& WindowManager::Host(std::size_t index) const {
    if (index >= hostWindowCount.load()) throw std::out_of_range("invalid vector subscript");
    return *hostWindows[index];
}

// Holds the magnification thread's message pump stopped so that a window task can run there,
// and restarts it on every way out, a failed task included: without the pump, every
// cross-thread call on a host window (a lens following the pointer) would block for ever.
class WindowManager::PumpPause {
public:
    explicit PumpPause(WindowManager& owner) : owner(owner) { owner.stopMessageLoop(); }
    PumpPause(const PumpPause&) = delete;
    PumpPause& operator=(const PumpPause&) = delete;
    ~PumpPause() {
        // Without host windows the pump stays off and the thread remains free for plain tasks, as
        // after a failed first AddHostWindow.
        if (owner.HostWindowCount() > 0) owner.restartMessageLoop();
    }

private:
    WindowManager& owner;
};

std::size_t WindowManager::AddHostWindow(InputManager& inputManager, RECT monitorRect, bool includeInCapture) {
    // Declared before the lock and so destroyed after it: the pump restarts once hostWindowsLock
    // is free.
    PumpPause pause(*this);
    std::lock_guard lock(hostWindowsLock);
    const std::size_t index = hostWindowCount.load();
    if (index >= maxHostWindows) throw std::length_error("too many host windows");
    hostWindows[index] = std::make_unique<HostWindow>(inputManager, *this, monitorRect, includeInCapture);
    HostWindow* host = hostWindows[index].get();
    try {
        magnificationThread.Push([host] { host->Create(); }).get();
    } catch (...) {
        hostWindows[index].reset();
        throw;
    }
    // Published only after Create has succeeded, so lookups that take no lock never meet a
    // half-built host.
    hostWindowCount.store(index + 1);
    return index;
}

void WindowManager::AddMagnificationWindow(std::size_t hostIndex, RECT windowRect, RECT sourceRect, RECT panningArea,
                                           bool magnifies) {
    // The child list grows: nobody may walk it meanwhile.
    std::unique_lock lifetime(windowsLifetime);
    PumpPause pause(*this);
    std::lock_guard lock(hostWindowsLock);
    HostWindow& host = Host(hostIndex);
    magnificationThread
        .Push([&host, windowRect, sourceRect, panningArea, magnifies] {
            host.AddMagnificationWindow(windowRect, sourceRect, panningArea, magnifies);
        })
        .get();
}

void WindowManager::DestroyMagnificationWindows(std::size_t hostIndex) {
    std::unique_lock lifetime(windowsLifetime);
    PumpPause pause(*this);
    magnificationThread
        .Push([this, hostIndex] {
            // Locked inside the task, not by the waiting caller: if the caller held it too, the
            // task and get() would wait for each other.
            std::lock_guard lock(hostWindowsLock);
            Host(hostIndex).DestroyMagnificationWindows();
        })
        .get();
}

// Uses no PumpPause because no window is left to pump for; the stop flag stays set until a new
// host or ConfigUpdate clears it.
void WindowManager::DestroyHostWindows() {
    std::unique_lock lifetime(windowsLifetime);
    stopMessageLoop();
    magnificationThread
        .Push([this] {
            std::lock_guard lock(hostWindowsLock);
            const std::size_t count = hostWindowCount.load();
            for (std::size_t i = 0; i < count; ++i) hostWindows[i]->Destroy();
            // The count drops to zero before the objects are freed, so new lookups no longer reach
            // them.
            hostWindowCount.store(0);
            for (std::size_t i = 0; i < count; ++i) hostWindows[i].reset();
        })
        .get();
}

void WindowManager::DestroyMagnifiers() {
    DestroyHostWindows();
    fullscreen.Destroy();
}

void WindowManager::setEngine(const std::string& name) {
    std::lock_guard lock(engineLock);
    engine = name;
}

void WindowManager::startFullscreen(InputManager& inputManager) {
    HostWindow::TearDown();
    if (magnificationInitialised) terminateMagnification();
    // Terminating windowed magnification showed the cursor.
    showSystemCursor = true;
    try {
        fullscreen.Create(instance, VirtualScreenRect(), inputManager);
    } catch (const std::exception& e) {
        // Nothing may wait for a full-screen magnifier that never came up: the windowed engine
        // takes over again in this update, and the next update asking for full-screen retries.
        LOG_ERROR("Full-screen magnification could not be started: {}, keeping multiwindow", e.what());
        setEngine("multiwindow");
        Init(instance);
    }
}

// Collects matches from all hosts and throws instead of returning an empty list. The references
// stay usable only while the caller holds windowsLifetime shared.
std::vector<std::reference_wrapper<MagnificationWindow>>
WindowManager::GetMagnificationWindowsByPanningSourceCoordinates(LONG x, LONG y) const {
    std::vector<std::reference_wrapper<MagnificationWindow>> found;
    const std::size_t count = hostWindowCount.load();
    for (std::size_t i = 0; i < count; ++i) {
        for (const auto& window : hostWindows[i]->MagnificationWindows()) {
            if (window->PansOver(x, y)) found.emplace_back(*window);
        }
    }
    if (found.empty()) {
        LOG_TRACE("No MagnificationWindow found at x: {} y: {}", x, y);
        throw std::out_of_range("No MagnificationWindow found");
    }
    return found;
}

// Where panning areas of several hosts overlap, the lowest host index wins.
std::size_t WindowManager::GetHostWindowIdxByMagnificationWindowPanningSourceCoordinates(LONG x, LONG y) const {
    const std::size_t count = hostWindowCount.load();
    for (std::size_t i = 0; i < count; ++i) {
        for (const auto& window : hostWindows[i]->MagnificationWindows()) {
            if (window->PansOver(x, y)) return i;
        }
    }
    LOG_TRACE("No HostWindow found with MagnificationWindow with fitting panning source");
    throw std::out_of_range("No HostWindow found");
}

void WindowManager::ConfigUpdate(const nlohmann::json& settings, InputManager& inputManager,
                                 const std::vector<MONITORINFOEXW>& monitors) {
    const auto& kivo = settings.at("kivo");
    const std::size_t windowCount = magnifier_settings::CountOf(kivo.at("windows"));
    const std::size_t displayCount = monitors.size();

    inputManager.PauseDispatch();
    struct Resume {
        InputManager& input;
        ~Resume() { input.ResumeDispatch(); }
    } resume{inputManager};

    const auto newEngine = kivo.at("engine").get<std::string>();
    if (newEngine != "multiwindow" && newEngine != "fullscreen") {
        // Keep the engine that runs rather than tearing it down for a name nobody serves.
        LOG_ERROR("Unknown engine: {}, keeping {}", newEngine, Engine());
        return;
    }
    const bool engineChanged = newEngine != Engine();
    if (engineChanged) {
        setEngine(newEngine);
        DestroyHostWindows();
        if (newEngine == "fullscreen") {
            startFullscreen(inputManager);
        } else {
            fullscreen.Destroy(&inputManager);
            Init(instance);
        }
        messageLoopStop.exchange(false);
    }

    if (Engine() != "multiwindow") {
        fullscreen.ConfigUpdate(settings);
        return;
    }
    // A platform that refused magnification is asked again with every update. Until it says yes
    // there is nothing to show windows with: their part of the update is left out (the refusal
    // is in the log), and the rest of the library, the overlay, still gets the settings.
    // The engine change above has asked already.
    if (!magnificationInitialised && (engineChanged || !initMagnification())) return;

    if (HostWindowCount() < windowCount && HostWindowCount() < displayCount) {
        const bool include = readBool(kivo, "include-in-capture");
        for (std::size_t i = HostWindowCount(); i < displayCount && i < windowCount; ++i) {
            AddHostWindow(inputManager, monitors[i].rcMonitor, include);
        }
    }
    for (std::size_t i = 0; i < windowCount && i < HostWindowCount(); ++i) {
        Host(i).ConfigUpdate(settings, i, *this, monitors);
    }
    const bool show = readBool(kivo, "show-system-cursor");
    if (show != showSystemCursor) {
        showSystemCursor = show;
        if (!MagShowSystemCursor(show)) LOG_INFO("MagShowSystemCursor failed with {}", GetLastError());
        for (std::size_t i = 0; i < windowCount && i < HostWindowCount(); ++i) {
            DestroyMagnificationWindows(i);
            Host(i).ForceRebuild();
            Host(i).ConfigUpdate(settings, i, *this, monitors);
        }
    }
}
