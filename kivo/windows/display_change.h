#pragma once
// How a window learns that the displays changed: WM_DISPLAYCHANGE comes to every top-level
// window; a monitor's arrival or removal comes as WM_DEVICECHANGE only to a window registered
// for the monitor device interface.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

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

// A hidden top-level window ("DeviceNotificationWindow") on a thread of its own, registered for
// monitor arrivals and removals, that calls `onChange` on that thread whenever the displays
// change. The constructor starts the thread and returns once the window exists (or could not be
// made, which is logged: then nothing is ever called); the destructor wakes it, joins it and
// lets go of the window class. One at a time per process.
class DisplayWatcher {
public:
    DisplayWatcher(HINSTANCE instance, std::function<void()> onChange);
    DisplayWatcher(const DisplayWatcher&) = delete;
    DisplayWatcher& operator=(const DisplayWatcher&) = delete;
    ~DisplayWatcher();

private:
    static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    // The thread: makes the window, hands it over through `window`, pumps until `stop`.
    void run();

    const HINSTANCE instance;
    const std::function<void()> onChange;
    std::atomic<bool> stop{false};
    // Written by the thread once, before the constructor, which waits for it, goes on.
    std::atomic<int32_t> ready{0};
    HWND window = nullptr;
    MonitorNotification monitors;
    std::thread thread;
};
