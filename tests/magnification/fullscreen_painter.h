#pragma once
// What full-screen magnification shows: a topmost, click-through, layered window of its own over
// the virtual screen, on a thread of its own, visible while full-screen magnification is on (a
// factor above 1 or a colour effect other than identity). It composes the process's other
// windows as the "Magnifier" control does, so it never shows itself.
#include <windows.h>

namespace magstub {

// After a change of the full-screen state: starts the painter when it is needed and has it look
// at the state at once. Call without holding the state lock.
void RefreshFullscreenPainter();
// With the last MagUninitialize: ends the painter's thread and window. Call without the lock.
void StopFullscreenPainter();
// The painter's window, or null while it does not run.
HWND FullscreenPainterWindow();

}  // namespace magstub
