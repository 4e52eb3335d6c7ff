/*
 * Places the pointer with SetCursorPos, then sends the same point as absolute mouse input.
 */
#include "tools/kivo-host/pointer.h"

namespace pointer {

void MoveTo(LONG x, LONG y) {
    SetCursorPos(x, y);
    const int vx = GetSystemMetrics(SM_XVIRTUALSCREEN), vy = GetSystemMetrics(SM_YVIRTUALSCREEN);
    const int vw = GetSystemMetrics(SM_CXVIRTUALSCREEN), vh = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    INPUT input{};
    input.type = INPUT_MOUSE;
    // Absolute input runs from 0 to 65535 across the virtual screen: with a left edge of -1920 and
    // a width of 3840, x = 0 becomes 32776.
    input.mi.dx = MulDiv(x - vx, 65535, vw - 1);
    input.mi.dy = MulDiv(y - vy, 65535, vh - 1);
    input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK;
    SendInput(1, &input, sizeof(INPUT));
}

POINT Position() {
    POINT p{};
    GetCursorPos(&p);
    return p;
}

}  // namespace pointer
