#pragma once
#include <windows.h>

#include <vector>

// The desktop's displays in the order the system enumerates them; the index is the monitor
// index that settings and layouts use.
class MonitorManager {
public:
    void EnumerateMonitors();
    const std::vector<MONITORINFOEXW>& Monitors() const { return monitors; }
    // Whether the displays are now laid out otherwise than the list says (their number or a
    // monitor rectangle); the list itself stays as it is.
    bool LayoutChanged() const;

private:
    std::vector<MONITORINFOEXW> monitors;
};
