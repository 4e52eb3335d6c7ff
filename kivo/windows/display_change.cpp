/*
 * Watches for display changes from a hidden window and reports them through a callback. The
 * DisplayWatcher constructor starts a thread, waits on `ready` for its window and then registers
 * that window for monitor events. The thread pumps messages, and windowProc answers those that
 * IsDisplayChange accepts by calling `onChange`. Teardown runs in the order stop flag,
 * registration, wake-up message, join, window class.
 */
#include "display_change.h"

#include <dbt.h>

#include <utility>

#include "../log.h"
#include "../threading/address_wait.h"

namespace {

constexpr WPARAM deviceArrival = 0x8000;
constexpr WPARAM deviceRemoveComplete = 0x8004;
// GUID_DEVINTERFACE_MONITOR
constexpr GUID monitorInterface{0xe6f07b5f, 0xee97, 0x4a90, {0xb0, 0x76, 0x33, 0xf5, 0x7b, 0xf4, 0xea, 0xa7}};

constexpr wchar_t watcherClass[] = L"DeviceNotificationWindowClass";

}  // namespace

bool IsDisplayChange(UINT message, WPARAM wParam) {
    return message == WM_DISPLAYCHANGE ||
           (message == WM_DEVICECHANGE && (wParam == deviceArrival || wParam == deviceRemoveComplete));
}

MonitorNotification::MonitorNotification(HWND window) {
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = monitorInterface;
    handle = RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    if (handle == nullptr) LOG_WARN("RegisterDeviceNotification failed with {}", GetLastError());
}

MonitorNotification::MonitorNotification(MonitorNotification&& other) noexcept
    : handle(std::exchange(other.handle, nullptr)) {}

MonitorNotification& MonitorNotification::operator=(MonitorNotification&& other) noexcept {
    if (this != &other) {
        reset();
        handle = std::exchange(other.handle, nullptr);
    }
    return *this;
}

void MonitorNotification::reset() {
    if (handle == nullptr) return;
    if (!UnregisterDeviceNotification(handle)) LOG_WARN("UnregisterDeviceNotification failed with {}", GetLastError());
    handle = nullptr;
}

DisplayWatcher::DisplayWatcher(HINSTANCE instance, std::function<void()> onChange)
    : instance(instance), onChange(std::move(onChange)) {
    try {
        thread = std::thread([this] { run(); });
    } catch (const std::exception& e) {
        LOG_WARN("Starting the device notification thread failed with: {}", e.what());
        // Without a thread nothing would ever set `ready`, so the wait below must not be reached.
        return;
    }
    while (ready.load() == 0) WaitWhileEqual(ready, int32_t{0});
    // `window` is a plain field: the thread writes it before `ready`, and it is read only after
    // `ready` is seen to be set.
    if (window != nullptr) monitors = MonitorNotification(window);
}

DisplayWatcher::~DisplayWatcher() {
    // Set before the message is posted, so the loop finds it when it wakes.
    stop.store(true);
    monitors.reset();
    if (window != nullptr) PostMessageW(window, WM_NULL, 0, 0);
    if (thread.joinable()) thread.join();
    // A window class can be unregistered only once its windows are gone; the thread has destroyed
    // its window before the join returns.
    UnregisterClassW(watcherClass, instance);
}

void DisplayWatcher::run() {
    // Every way out of the setup calls this, with null on failure, as the constructor waits until
    // `ready` is set.
    const auto handOver = [this](HWND made) {
        window = made;
        ready.store(1);
        WakeAllWaiters(ready);
    };
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = windowProc;
    wc.hInstance = instance;
    wc.lpszClassName = watcherClass;
    if (!RegisterClassExW(&wc)) {
        LOG_WARN("RegisterClassEx failed with {}", GetLastError());
        return handOver(nullptr);
    }
    // Never shown; a top-level window, so display changes reach it.
    const HWND hwnd = CreateWindowExW(0, watcherClass, L"DeviceNotificationWindow", 0, 0, 0, 0, 0, nullptr, nullptr,
                                      instance, nullptr);
    if (hwnd == nullptr) {
        LOG_WARN("CreateWindowEx failed with {}", GetLastError());
        return handOver(nullptr);
    }
    // Messages sent during CreateWindowExW arrive before this pointer is set; windowProc then
    // finds null and only does the default handling.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    handOver(hwnd);
    MSG msg;
    while (!stop.load()) {
        if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        } else {
            // Wakes at once for a message, sent ones included; the destructor posts one.
            MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_ALLINPUT);
        }
    }
    // A window can be destroyed only by the thread that created it, hence here and not in the
    // destructor.
    DestroyWindow(hwnd);
}

LRESULT CALLBACK DisplayWatcher::windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (IsDisplayChange(message, wParam)) {
        // The callback runs inside message handling, so the destructor's join waits for it to
        // finish; it must not destroy the watcher itself.
        if (auto* self = reinterpret_cast<DisplayWatcher*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))) self->onChange();
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}
