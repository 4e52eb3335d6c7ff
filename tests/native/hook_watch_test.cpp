// When the hook thread installs its hook again: worked timelines of polls every 250 ms.
#include "kivo/input/logic/hook_watch.h"

#include <gtest/gtest.h>

#include <vector>

namespace hook_watch_test {

using hook_watch::HookWatch;

struct Poll {
    int64_t nowMs;
    int64_t lastEventMs;  // the hook's last event
    hook_watch::Point cursor;
    bool reinstall;  // expected
};

struct Timeline {
    const char* what;
    std::vector<Poll> polls;
};

// Runs the polls as the hook thread does: the pointer is read only during silence.
std::vector<bool> run(const Timeline& t) {
    HookWatch watch;
    std::vector<bool> got;
    for (const Poll& p : t.polls)
        got.push_back(watch.Silent(p.nowMs, p.lastEventMs) && watch.PointerMoved(p.nowMs, p.cursor));
    return got;
}

TEST(HookWatch, InstallsAgainOnlyWhenThePointerMovesThroughASilence) {
    const Timeline timelines[] = {
        {"events flowing: nothing to do, whatever the pointer does",
         {{250, 240, {1, 1}, false}, {500, 490, {2, 2}, false}, {5000, 4990, {3, 3}, false}}},
        {"hook gone at 100, pointer moving: the first poll past a second of silence looks, the next one acts",
         {{1000, 100, {1, 1}, false},  // 900 ms quiet
          {1100, 100, {2, 2}, false},  // exactly 1000 ms: not yet
          {1350, 100, {3, 3}, false},  // silent: the pointer is looked at
          {1600, 100, {4, 4}, true}}},
        {"a silent pointer is no sign: the user is reading",
         {{1350, 100, {5, 5}, false}, {1600, 100, {5, 5}, false}, {9000, 100, {5, 5}, false}}},
        {"a pointer that moved before the silence and then rests is no sign either",
         {{500, 400, {1, 1}, false}, {1600, 400, {9, 9}, false}, {1850, 400, {9, 9}, false}}},
        {"an event between two looks starts the silence again",
         {{1350, 100, {1, 1}, false},
          {1600, 1500, {2, 2}, false},
          {2600, 1500, {3, 3}, false},
          {2750, 1500, {4, 4}, true}}},
        {"installed again and still nothing: two seconds of silence, then four",
         {{1350, 100, {1, 1}, false},
          {1600, 100, {2, 2}, true},
          {3600, 100, {3, 3}, false},  // 2000 ms since: not yet
          {3850, 100, {4, 4}, false},
          {4100, 100, {5, 5}, true},
          {8100, 100, {6, 6}, false},
          {8350, 100, {7, 7}, false},
          {8600, 100, {8, 8}, true}}},
        {"installed again and working: the next silence is one second again",
         {{1350, 100, {1, 1}, false},
          {1600, 100, {2, 2}, true},
          {1700, 1650, {3, 3}, false},  // the new hook sees an event
          {2900, 1650, {4, 4}, false},
          {3150, 1650, {5, 5}, true}}},
    };
    for (const Timeline& t : timelines) {
        SCOPED_TRACE(t.what);
        std::vector<bool> expected;
        for (const Poll& p : t.polls) expected.push_back(p.reinstall);
        EXPECT_EQ(run(t), expected);
    }
}

TEST(HookWatch, TheSilenceAskedForStopsGrowingAt32Seconds) {
    HookWatch watch;
    int64_t now = 0;
    for (int reinstall = 0; reinstall < 12; ++reinstall) {
        // Past the silence asked for, two looks at a moving pointer.
        now += watch.SilenceMs() + 1;
        ASSERT_TRUE(watch.Silent(now, 0));
        EXPECT_FALSE(watch.PointerMoved(now, {reinstall, 0}));
        now += 250;
        EXPECT_TRUE(watch.PointerMoved(now, {reinstall, 1}));
    }
    EXPECT_EQ(watch.SilenceMs(), 32000);
}

}  // namespace hook_watch_test
