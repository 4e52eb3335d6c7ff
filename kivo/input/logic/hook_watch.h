#pragma once
// Notices that the system took the low-level mouse hook away. Windows removes a hook that does
// not answer within its time-out silently and for good, and its thread is never told; the one
// sign is a pointer that moves while the hook sees nothing. The hook thread polls this a few
// times a second; it needs no window (times and points come in, a decision comes out).
#include <cstdint>
#include <optional>

namespace hook_watch {

struct Point {
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const Point& o) const { return x == o.x && y == o.y; }
};

class HookWatch {
public:
    // Silence after which a moving pointer counts as unseen by the hook, at first.
    static constexpr int64_t firstSilenceMs = 1000;
    // Each hook installed again that has seen nothing yet doubles the silence asked for next,
    // up to this: a pointer moving where no hook can see it (some remote sessions) costs one
    // attempt now and then, not one a second.
    static constexpr int64_t longestSilenceMs = 32000;

    // Whether the pointer is quiet enough to be looked at: the hook has seen nothing since
    // `lastEventMs` (0: never) and `nowMs` is past the silence asked for. While it is not, the
    // caller need not read the pointer.
    bool Silent(int64_t nowMs, int64_t lastEventMs);
    // A poll during silence with the pointer at `cursor`: true when the hook is to be installed
    // again, because the pointer moved since the last poll while the hook saw nothing.
    bool PointerMoved(int64_t nowMs, Point cursor);
    int64_t SilenceMs() const { return silenceMs; }

private:
    int64_t silenceMs = firstSilenceMs;
    // When the hook was last installed again; its silence counts from then.
    int64_t reinstalledMs = 0;
    std::optional<Point> lastSample;
};

}  // namespace hook_watch
