#include "monitor_manager.h"

#include <algorithm>

#include "log.h"

namespace {

// A display record whose flags are exactly this value is not listed.
constexpr DWORD skippedFlags = 8;

BOOL CALLBACK MonitorEnumProc(HMONITOR monitor, HDC, LPRECT, LPARAM context) {
    auto& list = *reinterpret_cast<std::vector<MONITORINFOEXW>*>(context);
    MONITORINFOEXW info{};
    // The size tells GetMonitorInfoW that the larger record, with the device name, is wanted.
    info.cbSize = sizeof(MONITORINFOEXW);
    if (!GetMonitorInfoW(monitor, &info)) {
        LOG_WARN("GetMonitorInfo with monitor handle {:#x} failed with {}", reinterpret_cast<std::uintptr_t>(monitor),
                 GetLastError());
    }
    if (info.dwFlags != skippedFlags) list.push_back(info);
    // FALSE would end the enumeration at this display.
    return TRUE;
}

}  // namespace

void MonitorManager::EnumerateMonitors() {
    // Without this, a repeated enumeration would append the displays again.
    monitors.clear();
    if (!EnumDisplayMonitors(nullptr, nullptr, MonitorEnumProc, reinterpret_cast<LPARAM>(&monitors))) {
        LOG_WARN("EnumDisplayMonitors failed with {}", GetLastError());
    }
}

bool MonitorManager::LayoutChanged() const {
    MonitorManager now;
    now.EnumerateMonitors();
    return !std::equal(monitors.begin(), monitors.end(), now.monitors.begin(), now.monitors.end(),
                       [](const MONITORINFOEXW& a, const MONITORINFOEXW& b) {
                           return EqualRect(&a.rcMonitor, &b.rcMonitor) != FALSE;
                       });
}
