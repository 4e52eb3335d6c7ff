/*
 * Destroys the native window and forgets its handle, so a repeated call does nothing.
 */
#include "window_base.h"

#include "../log.h"

void WindowBase::Destroy() {
    if (hwnd == nullptr) return;
    if (!DestroyWindow(hwnd)) {
        LOG_TRACE("DestroyWindow on {:#x} failed with {}", reinterpret_cast<std::uintptr_t>(hwnd), GetLastError());
    }
    hwnd = nullptr;
}
