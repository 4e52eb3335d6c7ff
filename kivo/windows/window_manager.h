#pragma once
#include <windows.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../input/mouse_hook.h"
#include "../threading/srw_mutex.h"
#include "../threading/logic/task_queue.h"
#include "fullscreen_magnifier.h"
#include "host_window.h"

// Owns the windowed magnifier: the host windows (one per display), the magnification thread on
// which every native magnifier window lives, and the full-screen engine.
class WindowManager {
public:
    // Host windows are created one per display; the array never reallocates, so the lock-free
    // lookups can read it while a settings update appends to it.
    static constexpr std::size_t maxHostWindows = 32;

    WindowManager() = default;
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;
    ~WindowManager();

    // `onDisplayChange` runs on the magnification thread whenever a host window learns that the
    // displays changed. Set before Init.
    void SetDisplayChangeHandler(std::function<void()> onDisplayChange);
    // Registers the host window class and initialises magnification; false (and logged) when the
    // platform refused magnification, which each later settings update asks for again.
    bool Init(HINSTANCE instance);
    void ConfigUpdate(const nlohmann::json& settings, InputManager& inputManager,
                      const std::vector<MONITORINFOEXW>& monitors);
    std::size_t AddHostWindow(InputManager& inputManager, RECT monitorRect, bool includeInCapture);
    void AddMagnificationWindow(std::size_t hostIndex, RECT windowRect, RECT sourceRect, RECT panningArea,
                                bool magnifies = true);
    void DestroyMagnificationWindows(std::size_t hostIndex);
    void DestroyHostWindows();
    // The host windows and the full-screen magnifier, for the library's shutdown.
    void DestroyMagnifiers();

    std::vector<std::reference_wrapper<MagnificationWindow>> GetMagnificationWindowsByPanningSourceCoordinates(
        LONG x, LONG y) const;
    std::size_t GetHostWindowIdxByMagnificationWindowPanningSourceCoordinates(LONG x, LONG y) const;

    std::size_t HostWindowCount() const { return hostWindowCount.load(); }
    HostWindow& Host(std::size_t index) const;

    // Held (shared) by commands while they use windows that a lookup returned, and
    // (exclusively) while windows are destroyed, so no command touches a destroyed window.
    std::shared_lock<SrwMutex> LockWindowsShared() const { return std::shared_lock(windowsLifetime); }
    std::shared_lock<SrwMutex> TryLockWindowsShared() const {
        return std::shared_lock(windowsLifetime, std::try_to_lock);
    }
    // Held while the display list that commands read beside the windows is refilled.
    std::unique_lock<SrwMutex> LockWindowsExclusive() const { return std::unique_lock(windowsLifetime); }

    // The engine in effect, for other threads; only the settings update changes it.
    std::string Engine() const {
        std::lock_guard lock(engineLock);
        return engine;
    }
    FullscreenMagnifier& Fullscreen() { return fullscreen; }
    // Called by a host window, on the magnification thread, when the displays changed.
    void DisplayChanged() const;
    HINSTANCE Instance() const { return instance; }

private:
    class PumpPause;
    // False when the platform refused (logged here).
    bool initMagnification();
    void terminateMagnification();
    void stopMessageLoop();
    void restartMessageLoop();
    void setEngine(const std::string& name);
    // Brings up the full-screen engine; when it cannot start, the windowed engine comes back.
    void startFullscreen(InputManager& inputManager);

    HINSTANCE instance = nullptr;
    // Set before any host window exists; called on the magnification thread only.
    std::function<void()> displayChangeHandler;
    std::mutex hostWindowsLock;
    std::array<std::unique_ptr<HostWindow>, maxHostWindows> hostWindows;
    std::atomic<std::size_t> hostWindowCount{0};
    mutable SrwMutex windowsLifetime;
    TaskQueue magnificationThread;
    std::atomic<DWORD> magnificationThreadId{0};
    FullscreenMagnifier fullscreen;
    bool showSystemCursor = true;
    // Windowed magnification is initialised on the magnification thread.
    bool magnificationInitialised = false;
    mutable std::mutex engineLock;
    std::string engine = "multiwindow";
};
