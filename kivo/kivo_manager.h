#pragma once
#include <windows.h>
#include <magnification.h>

#include <atomic>
#include <string>

#include "config/config_manager.h"
#include "input/mouse_hook.h"
#include "monitor_manager.h"
#include "overlay/overlay.h"
#include "windows/window_manager.h"
#include "threading/logic/worker_threads.h"

// The one object behind the exported interface: owns every long-lived part of the library,
// starts and stops them in order, and carries out the host's commands.
class KIVOManager {
public:
    KIVOManager();
    KIVOManager(const KIVOManager&) = delete;
    KIVOManager& operator=(const KIVOManager&) = delete;
    ~KIVOManager();

    void Init();
    // Stops every thread and window. The caller then destroys the manager.
    void Shutdown();

    static void Hello();
    void IncreaseMagnification();
    void DecreaseMagnification();
    void SetColorScheme(const MAGCOLOREFFECT& effect);
    void SwitchMagnificationWindow();
    void ResizeMagnificationWindows(bool grow);
    void SetTrackingRectangle(RECT rect, bool keepLensInPlace, const std::string& source);
    // Applies the settings file at `path`: RequestConfigUpdate, then ApplyRequestedConfig.
    void ConfigUpdate(const std::string& path);
    // Records the settings file to apply next, replacing a request not yet applied. Called on the
    // host's thread, so requests keep the order in which the host made them.
    void RequestConfigUpdate(const std::string& path);
    // Applies the latest request, and any that arrive meanwhile, until none is left; returns at
    // once when an update is already running (that one applies the latest request when it ends).
    void ApplyRequestedConfig();
    void Reinitialize();

    // Runs `work` on a worker thread of this manager; Shutdown waits for every one started.
    // Raises std::system_error when no thread can be started.
    template <typename Work>
    void StartWorker(Work work) {
        workers.Start(std::move(work));
    }

    InputManager& Input() { return inputManager; }
    HighlighterPlus& Highlighter() { return highlighter; }

private:
    void applySettings(const nlohmann::json& settings);
    // A display changed: rebuilds the windows on a worker thread (Reinitialize).
    void startRebuild();
    // One rebuild of the windows for the displays as they are now.
    void rebuildWindows();
    // Runs `action` on every magnifier window whose panning area holds the last pointer position;
    // throws std::out_of_range when there is none.
    template <typename Action>
    void forEachWindowUnderPointer(Action&& action);

    HINSTANCE instance;
    MonitorManager monitorManager;
    InputManager inputManager;
    WindowManager windowManager;
    ConfigManager configManager;
    Overlay overlay;
    Crosshair crosshair;
    HighlighterPlus highlighter;
    // Single-entry flags of this manager's settings update, resize and display-change rebuild.
    std::atomic<int32_t> configUpdating{0};
    std::atomic<int32_t> resizing{0};
    std::atomic<int32_t> rebuilding{0};
    // A display change not yet rebuilt for; set by every change, taken by the running rebuild.
    std::atomic<bool> rebuildRequested{false};
    // The settings file asked for while an update runs, applied when it ends.
    std::mutex pendingLock;
    std::string pendingPath;
    bool hasPendingPath = false;
    // Serialises settings updates against display-change rebuilds: both rebuild the windows.
    std::mutex rebuildLock;
    bool initialised = false;
    std::atomic<bool> shutDown{false};
    // Last, so that it is destroyed first: no worker outlives the rest of the manager.
    WorkerThreads workers;
};

// The library's module handle, recorded when the DLL is attached.
HINSTANCE ModuleInstance();
