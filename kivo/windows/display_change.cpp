/*
 * Recognises the window messages that mean a change of displays and keeps one window's
 * registration for monitor device events. The constructor registers, reset() unregisters, and a
 * move passes the registration on, leaving the source empty so that it is undone once.
 */
#include "display_change.h"

#include <dbt.h>

#include <utility>

#include "../log.h"

namespace {

constexpr WPARAM deviceArrival = 0x8000;
constexpr WPARAM deviceRemoveComplete = 0x8004;
// GUID_DEVINTERFACE_MONITOR
constexpr GUID monitorInterface{0xe6f07b5f, 0xee97, 0x4a90, {0xb0, 0x76, 0x33, 0xf5, 0x7b, 0xf4, 0xea, 0xa7}};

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
    // On failure the handle is null, so the object tests false and reset() has nothing to undo.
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
    // Cleared even when unregistering failed, so a later reset() or the destructor does not try
    // the same handle again.
    handle = nullptr;
}
