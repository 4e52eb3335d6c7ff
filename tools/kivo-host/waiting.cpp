/*
 * Waits without blocking the thread's messages: UntilShown tests its condition and the magnifiers'
 * paint state in turn, and runs PumpFor between tries.
 */
#include "tools/kivo-host/waiting.h"

#include <algorithm>

#include "tools/kivo-host/states.h"

namespace waiting {

namespace {

LONGLONG counterNow() {
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

}  // namespace

void PumpFor(DWORD milliseconds) {
    const ULONGLONG end = GetTickCount64() + milliseconds;
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        const ULONGLONG now = GetTickCount64();
        if (now >= end) return;
        // Input ends the wait early, so messages are dispatched promptly.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(std::min<ULONGLONG>(end - now, 10)),
                                  QS_ALLINPUT);
    }
}

bool UntilShown(const std::function<bool()>& holds) {
    const ULONGLONG end = GetTickCount64() + limitMs;
    LONGLONG since = 0;
    for (;;) {
        if (!holds()) {
            // A lapse discards the earlier moment; paints must follow the latest time the
            // condition began to hold.
            since = 0;
        } else if (since == 0) {
            // Success therefore takes at least one further pass.
            since = counterNow();
        } else if (states::PaintedSince(since)) {
            return true;
        }
        if (GetTickCount64() >= end) return false;
        PumpFor(10);
    }
}

}  // namespace waiting
