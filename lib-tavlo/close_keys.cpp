/*
 * Turns Alt+F4 into a close request through a message hook on the calling thread; on other
 * platforms it does nothing.
 */
#include "close_keys.h"

#ifdef _WIN32

#include <windows.h>

namespace tavlo {

namespace {

// Sees every message the thread takes off its queue, before the toolkit's loop does.
LRESULT CALLBACK OnMessage(int code, WPARAM removal, LPARAM data) {
    const MSG* message = reinterpret_cast<const MSG*>(data);
    // Only removed messages count: one merely peeked at would come by again and post a second
    // close.
    if (code == HC_ACTION && removal == PM_REMOVE && message->message == WM_SYSKEYDOWN && message->wParam == VK_F4 &&
        (HIWORD(message->lParam) & KF_ALTDOWN) != 0) {
        const HWND top = GetAncestor(message->hwnd, GA_ROOT);
        // Windows whose class forbids closing are left alone.
        if (top != nullptr && (GetClassLongPtrW(top, GCL_STYLE) & CS_NOCLOSE) == 0)
            PostMessageW(top, WM_SYSCOMMAND, SC_CLOSE, 0);
    }
    return CallNextHookEx(nullptr, code, removal, data);
}

}  // namespace

std::shared_ptr<void> CloseOnAltF4() {
    const HHOOK hook = SetWindowsHookExW(WH_GETMESSAGE, OnMessage, nullptr, GetCurrentThreadId());
    if (hook == nullptr) return nullptr;
    // The hook goes when the last copy of the owner does.
    return std::shared_ptr<void>(hook, [](void* h) { UnhookWindowsHookEx(static_cast<HHOOK>(h)); });
}

}  // namespace tavlo

#else

namespace tavlo {

std::shared_ptr<void> CloseOnAltF4() { return nullptr; }

}  // namespace tavlo

#endif
