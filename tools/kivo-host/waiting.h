#pragma once
// Waiting on the script's thread while it pumps its messages: the pointer's hook events need a
// pumping window under it, and the page is painted from here.
#include <windows.h>

#include <functional>

namespace waiting {

// Generous: a loaded machine, or 32-bit Wine under emulation, takes seconds for what takes
// milliseconds elsewhere.
constexpr ULONGLONG limitMs = 120000;

// Waits `milliseconds`.
void PumpFor(DWORD milliseconds);

// Waits until `holds` and every magnifier has painted since it first held; false when that did
// not happen within `limitMs`.
bool UntilShown(const std::function<bool()>& holds);

}  // namespace waiting
