#pragma once
#include <windows.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../input/mouse_hook.h"
#include "magnification_window.h"
#include "window_base.h"

class WindowManager;

// A borderless, layered, topmost, click-through window over (part of) one monitor that holds
// the magnifier controls of its layout.
class HostWindow : public WindowBase, public InputConsumer {
public:
    HostWindow(InputManager& inputManager, WindowManager& windowManager, RECT monitorRect, bool includeInCapture);
    ~HostWindow() override;

    static void Setup(HINSTANCE instance, const wchar_t* className);
    static void TearDown();

    void Create() override;
    void Destroy() override;

    void ConfigUpdate(const nlohmann::json& settings, std::size_t index, WindowManager& windowManager,
                      const std::vector<MONITORINFOEXW>& monitors);
    void AddMagnificationWindow(RECT windowRect, RECT sourceRect, RECT panningArea, bool magnifies);
    void DestroyMagnificationWindows();
    void OnMouseEvent(UINT message, const MSLLHOOKSTRUCT& event) override;
    void OnTrackingRectangle(RECT r);
    void ResizeMagnificationWindows(bool grow);

    const std::vector<std::unique_ptr<MagnificationWindow>>& MagnificationWindows() const {
        return magnificationWindows;
    }

    // The layout mode last applied.
    std::string Mode() const;
    // Makes the next settings update build the layout again, whatever it names.
    void ForceRebuild();

private:
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    static void CALLBACK TimerProc(HWND hwnd, UINT message, UINT_PTR id, DWORD time);
    void setAlpha(BYTE alpha);
    // Runs the timer while the window holds controls; on the magnification thread.
    void updateTimer();
    void stopTimer();
    // Whether any of its magnifier controls exists.
    bool showsPicture() const;
    // Centres the lens on (x, y), kept on the monitor; geometryLock must be held.
    void centreLensOn(LONG x, LONG y);
    // Moves the host window to `r` (screen); geometryLock must be held.
    void place(const RECT& r);

    bool includeInCapture;
    std::atomic<int32_t> destroyed{0};
    // A control of the last layout could not be created: the next update builds it again.
    std::atomic<bool> layoutIncomplete{false};
    InputManager& inputManager;
    WindowManager& windowManager;
    std::vector<std::unique_ptr<MagnificationWindow>> magnificationWindows;
    UINT_PTR timerId = 0;
    bool timerRunning = false;  // on the magnification thread only
    const RECT monitorRect;
    // Guards the window's rectangle (rectUnderLock), `mode`, `lensRect`, `areaRect` and `lensPoint`, which the settings update,
    // the pointer's delivery and the host's commands all use. Whoever holds it may move the window
    // (a call that waits for the magnification thread, which never takes this lock).
    mutable std::mutex geometryLock;
    std::string mode;
    RECT lensRect;
    RECT areaRect{};
    // Where the lens was last centred; none after the settings placed it.
    std::optional<POINT> lensPoint;
};
