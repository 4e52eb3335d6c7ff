#pragma once
// How a window learns that the displays changed: WM_DISPLAYCHANGE comes to every top-level
// window; a monitor's arrival or removal comes as WM_DEVICECHANGE only to a window registered
// for the monitor device interface.
#include <windows.h>

// True for WM_DISPLAYCHANGE and for a monitor's arrival or removal.
bool IsDisplayChange(UINT message, WPARAM wParam);

// The registration of one window for monitor arrivals and removals; unregisters when it ends.
// A failed registration or unregistration is logged; the window still gets WM_DISPLAYCHANGE.
class MonitorNotification {
public:
    MonitorNotification() = default;
    explicit MonitorNotification(HWND window);
    MonitorNotification(const MonitorNotification&) = delete;
    MonitorNotification& operator=(const MonitorNotification&) = delete;
    MonitorNotification(MonitorNotification&& other) noexcept;
    MonitorNotification& operator=(MonitorNotification&& other) noexcept;
    ~MonitorNotification() { reset(); }

    void reset();
    explicit operator bool() const { return handle != nullptr; }

private:
    HDEVNOTIFY handle = nullptr;
};
