/*
 * Decides when the hook is due for reinstalling: Silent gates on quiet time, then PointerMoved
 * needs two differing samples within one silence.
 */
#include "hook_watch.h"

#include <algorithm>

namespace hook_watch {

bool HookWatch::Silent(int64_t nowMs, int64_t lastEventMs) {
    if (lastEventMs > reinstalledMs) {
        // The hook works: whatever comes next is judged afresh.
        silenceMs = firstSilenceMs;
    }
    const int64_t quietSince = std::max(lastEventMs, reinstalledMs);
    if (nowMs - quietSince <= silenceMs) {
        // A sample kept past hook activity would later pass for unseen movement.
        lastSample.reset();
        return false;
    }
    return true;
}

bool HookWatch::PointerMoved(int64_t nowMs, Point cursor) {
    const bool moved = lastSample && !(*lastSample == cursor);
    if (!moved) {
        lastSample = cursor;
        return false;
    }
    lastSample.reset();
    reinstalledMs = nowMs;
    // With no event in between, the threshold runs 1000, 2000, 4000 and so on to 32000.
    silenceMs = std::min(silenceMs * 2, longestSilenceMs);
    return true;
}

}  // namespace hook_watch
