// Magnifier windows, zoom and layouts through the exported interface: the library is loaded as a
// host loads it, the pointer is moved with SendInput so its mouse hook sees it, and what the
// magnifier controls show is read back from the test stand-in of magnification.dll.
// Each suite runs in a process of its own; the suites share the display, so they run one at a time.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "desk.h"
#include "kivo_library.h"
#include "kivo_session.h"
#include "settings_documents.h"
#include "stand_in.h"

using nlohmann::json;

namespace magnifier_test {

RECT windowRect(HWND hwnd) {
    RECT r{};
    GetWindowRect(hwnd, &r);
    return r;
}

// A plain window of this process: Wine's hook sees pointer moves only over some Wine window.
struct Cover {
    HWND hwnd;
    Cover(int x, int y, int w, int h)
        : hwnd(CreateWindowExW(WS_EX_TOOLWINDOW, L"STATIC", L"cover", WS_POPUP | WS_VISIBLE, x, y, w, h, nullptr,
                               nullptr, GetModuleHandleW(nullptr), nullptr)) {}
    ~Cover() { DestroyWindow(hwnd); }
};

json child(const json& childArea, double magnificationLevel, int monitor = 0) {
    return json{
        {"area", childArea}, {"panning-area-monitor-index", monitor}, {"magnification-level", magnificationLevel}};
}


json splitSettings(double magnificationLevel) {
    json s = WholeDisplaySettings("split", magnificationLevel);
    s["kivo"]["windows"][0]["magnification-windows"] =
        json::array({child(Area(0, 0, 0.5, 1), magnificationLevel), child(Area(0.5, 0, 1, 1), magnificationLevel)});
    return s;
}

// One library session for each suite (each runs in a process of its own). Its pointer surface is
// made after KIVOInit: only injected moves reach the library, never Wine's own late reports of
// where the X pointer was (desk.h).
class MagnifierTest : public OneSessionPerSuite {
protected:
    // Every test starts from a host window without children, so the zoom carried over a
    // rebuild is the configured one, not what an earlier test left.
    void SetUp() override {
        ASSERT_TRUE(ApplySettings(WholeDisplaySettings("none", 1.0), [] { return MagnifierControls().empty(); }));
    }

    // The only magnifier control, once it shows `magnificationLevel` and has taken the global
    // keys. Bitmap smoothing is switched on to show the latter: a fresh control starts without,
    // and the globals are applied together, after the level.
    static HWND applySingle(json s, float magnificationLevel) {
        s["kivo"]["bitmap-smoothing"] = true;
        HWND control = nullptr;
        const bool applied = ApplySettings(s, [&] {
            const auto all = MagnifierControls();
            BOOL smoothing = FALSE;
            if (all.size() != 1 || LevelOf(all[0]) != magnificationLevel) return false;
            if (!Mag().GetLensBitmapSmoothing(all[0], &smoothing) || !smoothing) return false;
            control = all[0];
            return true;
        });
        EXPECT_TRUE(applied);
        return control;
    }
};

// Expected source origins below come from a 1920 x 1080 display with one full-display control.

class PerScreen : public MagnifierTest {};

TEST_F(PerScreen, FollowsThePointerWithTheCentringBoundary) {
    const HWND control = applySingle(WholeDisplaySettings("per-screen", 2.0), 2.0f);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(windowRect(control).right - windowRect(control).left, 1920);
    // At zoom 2 the source is 960 x 540, centred on the pointer but kept on the display.
    const struct {
        POINT pointer;
        POINT origin;
    } moves[] = {
        {{1000, 600}, {520, 330}},
        {{100, 100}, {0, 0}},
        {{1900, 1000}, {960, 540}},
        {{961, 541}, {481, 271}},
    };
    for (const auto& m : moves) {
        EXPECT_TRUE(MovePointerAndWait(m.pointer.x, m.pointer.y, [&] { return OriginOf(control) == m.origin; }))
            << m.pointer.x << "," << m.pointer.y << " gave " << OriginOf(control).x << "," << OriginOf(control).y;
    }
}

TEST_F(PerScreen, ZoomStepsOfAHalfWithTheFloorAtOne) {
    const HWND control = applySingle(WholeDisplaySettings("per-screen", 2.0), 2.0f);
    ASSERT_NE(control, nullptr);
    ASSERT_TRUE(MovePointerAndWait(1000, 600, [&] { return OriginOf(control) == POINT{520, 330}; }));
    const struct {
        bool increase;
        float level;
        POINT origin;  // the source recomputed around the pointer for the new size
    } steps[] = {
        {true, 2.5f, {616, 384}},  {true, 3.0f, {680, 420}}, {false, 2.5f, {616, 384}}, {false, 2.0f, {520, 330}},
        {false, 1.5f, {360, 240}}, {false, 1.0f, {0, 0}},    {false, 1.0f, {0, 0}},
    };
    for (const auto& step : steps) {
        (step.increase ? Kivo().KIVOIncreaseMagnification : Kivo().KIVODecreaseMagnification)();
        EXPECT_EQ(LevelOf(control), step.level);
        EXPECT_EQ(OriginOf(control), step.origin) << step.level;
    }
}

TEST_F(PerScreen, ZoomSurvivesARebuildAndAnUnchangedLevel) {
    HWND control = applySingle(WholeDisplaySettings("per-screen", 2.0), 2.0f);
    ASSERT_NE(control, nullptr);
    ASSERT_TRUE(MovePointerAndWait(500, 500, [&] { return OriginOf(control) == POINT{20, 230}; }));
    Kivo().KIVOIncreaseMagnification();
    Kivo().KIVOIncreaseMagnification();
    ASSERT_EQ(LevelOf(control), 3.0f);

    // Per-screen to split, the settings still naming 2: the first half keeps 3, the second is 1.
    ASSERT_TRUE(ApplySettings(splitSettings(2.0), [] {
        const auto halves = MagnifierControls();
        return halves.size() == 2 && LevelOf(halves[0]) == 3.0f;
    }));
    const auto halves = MagnifierControls();
    EXPECT_EQ(LevelOf(halves[0]), 3.0f);
    EXPECT_EQ(LevelOf(halves[1]), 1.0f);

    // A different level in the settings replaces it.
    ASSERT_TRUE(ApplySettings(splitSettings(2.5), [&] { return LevelOf(MagnifierControls()[0]) == 2.5f; }));
    EXPECT_EQ(LevelOf(MagnifierControls()[1]), 1.0f);
}

TEST_F(PerScreen, BitmapSmoothingIsHandedToTheControl) {
    json s = WholeDisplaySettings("per-screen", 1.5);
    s["kivo"]["bitmap-smoothing"] = true;
    ASSERT_TRUE(ApplySettings(s, [] { return MagnifierControls().size() == 1; }));
    const HWND control = MagnifierControls()[0];
    BOOL smoothing = FALSE;
    EXPECT_TRUE(WaitUntil([&] { return Mag().GetLensBitmapSmoothing(control, &smoothing) && smoothing; }));
    s["kivo"]["bitmap-smoothing"] = false;
    EXPECT_TRUE(ApplySettings(s, [&] { return Mag().GetLensBitmapSmoothing(control, &smoothing) && !smoothing; }));
}

class Layouts : public MagnifierTest {};

TEST_F(Layouts, SplitShowsItsSecondHalfUnmagnifiedWhateverTheZoom) {
    ASSERT_TRUE(ApplySettings(splitSettings(2.0), [] {
        const auto all = MagnifierControls();
        return all.size() == 2 && LevelOf(all[0]) == 2.0f;
    }));
    const auto halves = MagnifierControls();
    EXPECT_EQ(windowRect(halves[0]).right - windowRect(halves[0]).left, 960);
    EXPECT_EQ(windowRect(halves[1]).left, 960);
    EXPECT_EQ(LevelOf(halves[1]), 1.0f);
    // Both halves pan over display 0: the pointer moves both.
    ASSERT_TRUE(MovePointerAndWait(300, 300, [&] { return OriginOf(halves[0]) == POINT{60, 30}; }));
    ASSERT_TRUE(WaitUntil([&] { return OriginOf(halves[1]) == POINT{0, 0}; }));
    Kivo().KIVOIncreaseMagnification();
    EXPECT_EQ(LevelOf(halves[0]), 2.5f);
    EXPECT_EQ(LevelOf(halves[1]), 1.0f);
}

TEST_F(Layouts, SplitWithOneConfigurationKeepsThePreviousLayout) {
    const HWND control = applySingle(WholeDisplaySettings("per-screen", 2.0), 2.0f);
    ASSERT_NE(control, nullptr);
    EXPECT_TRUE(ApplySettingsAndLog(WholeDisplaySettings("split", 2.0),  // one entry only
                                    "Failed to create magnification windows for split screen mode: Expected at least "
                                    "2 magnification window configs, got 1 at windows.0"));
    EXPECT_EQ(MagnifierControls(), std::vector<HWND>{control});
}

TEST_F(Layouts, CameraPansOnlyInsideItsOwnArea) {
    json s = WholeDisplaySettings("camera", 2.0);
    s["kivo"]["windows"][0]["area"] = Area(0.25, 0, 1, 1);
    s["kivo"]["quality-mode"] = true;
    const HWND control = applySingle(s, 2.0f);
    ASSERT_NE(control, nullptr);
    // Host and control cover 480..1920; at zoom 2 the source is 720 x 540.
    EXPECT_EQ(windowRect(GetParent(control)).left, 480);
    EXPECT_EQ(windowRect(control).right - windowRect(control).left, 1440);
    ASSERT_TRUE(MovePointerAndWait(1900, 540, [&] { return OriginOf(control) == POINT{1200, 270}; }));
    ASSERT_TRUE(MovePointerAndWait(600, 540, [&] { return OriginOf(control) == POINT{480, 270}; }));

    // Outside its area the pointer moves nothing, but quality mode hands the same source to the
    // platform again on every move.
    const Cover cover(0, 0, 480, 1080);
    Mag().ClearSourceHistory(control);
    std::size_t moves = 0;
    for (LONG x : {100, 200, 300}) {
        MovePointer(x, 540);
        ++moves;
        ASSERT_TRUE(WaitUntil([&] { return SourceHistory(control).size() >= moves; })) << "move to " << x;
    }
    for (const auto& record : SourceHistory(control))
        EXPECT_EQ((POINT{record.source.left, record.source.top}), (POINT{480, 270}));
}

TEST_F(Layouts, TrackingRectanglesOffTheCameraAreaFallBackToTheDisplay) {
    json s = WholeDisplaySettings("camera", 2.0);
    s["kivo"]["windows"][0]["area"] = Area(0.25, 0, 1, 1);
    s["kivo"]["lerping-speed"] = 100;  // one step
    const HWND control = applySingle(s, 2.0f);
    ASSERT_NE(control, nullptr);
    // Host, control and panning area cover 480..1920 over the whole height; at zoom 2 the source
    // is 720 x 540, centred on the rectangle by the focus boundary. A centre above or below the
    // display but within its width is followed at the display's vertical middle (540) when the
    // lens stays in place; otherwise the host window is looked up at the centre itself, is not
    // found, and nothing moves. A centre beside the camera's area, on the display or beyond every
    // display, finds no magnifier.
    const char* const noHost = "SetTrackingRectangle failed with: No HostWindow found";
    const char* const noMagnifier = "SetTrackingRectangle failed with: No MagnificationWindow found";
    const struct {
        POINT centre;
        bool keepLensInPlace;
        POINT origin;         // where the view goes, when it moves
        const char* failure;  // what is logged instead
    } cases[] = {
        {{1000, 3000}, true, {640, 270}, nullptr},                                         // below the display
        {{1400, -2000}, true, {1040, 270}, nullptr},                                       // above it
        {{1200, 3000}, false, {}, noHost},           {{200, 540}, true, {}, noMagnifier},  // left of the camera's area
        {{2500, 540}, true, {}, noMagnifier},                                              // right of every display
        {{1100, 3000}, true, {740, 270}, nullptr},
    };
    // Where the refused ones would have taken the view, with or without the move to the middle.
    const POINT refused[] = {{840, 270}, {840, 540}, {480, 270}, {1200, 270}};
    Mag().ClearSourceHistory(control);
    POINT shown = OriginOf(control);
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "centre " << c.centre << (c.keepLensInPlace ? ", lens kept" : ""));
        const std::size_t failures = c.failure != nullptr ? LogCount(c.failure) : 0;
        Kivo().KIVOSetTrackingRectangle(c.centre.x - 10, c.centre.y - 10, c.centre.x + 10, c.centre.y + 10,
                                        c.keepLensInPlace, "focus");
        if (c.failure != nullptr) {
            // Logged before the call returns, so no glide can have started.
            EXPECT_TRUE(WaitForLog(c.failure, failures + 1));
            EXPECT_EQ(OriginOf(control), shown);
        } else {
            EXPECT_TRUE(WaitUntil([&] { return OriginOf(control) == c.origin; }));
            shown = c.origin;
        }
    }
    for (const auto& record : SourceHistory(control)) {
        const POINT origin{record.source.left, record.source.top};
        for (const POINT& p : refused) EXPECT_FALSE(origin == p) << "the view went to " << origin;
    }
}

TEST_F(Layouts, MonitorIndexPastTheListChangesNothing) {
    const HWND control = applySingle(WholeDisplaySettings("per-screen", 2.0), 2.0f);
    ASSERT_NE(control, nullptr);
    json s = WholeDisplaySettings("camera", 2.0);
    s["kivo"]["windows"][0]["magnification-windows"][0]["panning-area-monitor-index"] = 5;
    EXPECT_TRUE(ApplySettingsAndLog(s, "Failed to set magnifier mode: invalid vector subscript"));
    EXPECT_EQ(MagnifierControls(), std::vector<HWND>{control});
}

TEST_F(Layouts, TheLastOfManyQuickRequestsIsWhatStays) {
    // A slider dragged in the host: twenty settings files, one every 5 ms, layouts and levels
    // alternating. Whatever ran meanwhile, the last file is what the screen shows at the end.
    std::vector<std::string> files;
    for (int i = 0; i < 20; ++i) {
        const double zoom = 1.5 + 0.25 * i;
        files.push_back(
            WriteSettingsFile((i % 2 == 0 ? WholeDisplaySettings("per-screen", zoom) : splitSettings(zoom)).dump(2)));
    }
    for (const auto& file : files) {
        Kivo().KIVOConfigUpdate(file.c_str());
        Sleep(5);  // the pace of a slider, not a wait for anything
    }
    // The last one (index 19) is a split at 6.25; once its update has ended, nothing older
    // can come after it.
    ASSERT_TRUE(WaitForSettingsUpdate(files.back()));
    const auto all = MagnifierControls();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(LevelOf(all[0]), 6.25f);
    EXPECT_EQ(LevelOf(all[1]), 1.0f);
}

TEST_F(Layouts, UnusableValuesAreRefusedWithoutHarm) {
    HWND control = applySingle(WholeDisplaySettings("per-screen", 2.0), 2.0f);
    ASSERT_NE(control, nullptr);
    // A level beyond the float range, a speed far beyond 100, a huge time-out: the level is
    // refused, the rest applies, and the glide that follows jumps straight to its target.
    json s = WholeDisplaySettings("per-screen", 1e300);
    s["kivo"]["lerping-speed"] = 1e300;
    s["kivo"]["tracking"]["mouse-timeout"] = -1e300;
    // Bitmap smoothing is applied with the other globals: it shows that the update ran.
    s["kivo"]["bitmap-smoothing"] = true;
    ASSERT_TRUE(ApplySettings(s, [&] {
        BOOL smoothing = FALSE;
        return Mag().GetLensBitmapSmoothing(control, &smoothing) && smoothing;
    }));
    EXPECT_EQ(LevelOf(control), 2.0f);
    Mag().ClearSourceHistory(control);
    Kivo().KIVOSetTrackingRectangle(100, 100, 120, 120, true, "focus");
    ASSERT_TRUE(WaitUntil([&] { return OriginOf(control) == POINT{0, 0}; }));
    EXPECT_EQ(SourceHistory(control).size(), 1u);
    // Rectangles at the limits of LONG and sources of any length.
    Kivo().KIVOSetTrackingRectangle(LONG_MIN, LONG_MIN, LONG_MAX, LONG_MAX, false, std::string(100000, 'q').c_str());
    Kivo().KIVOSetTrackingRectangle(LONG_MAX, LONG_MAX, LONG_MIN, LONG_MIN, true, "");
    EXPECT_EQ(MagnifierControls().size(), 1u);
}

class Glide : public MagnifierTest {
protected:
    static json glideSettings(int speed) {
        json s = WholeDisplaySettings("per-screen", 2.0);
        s["kivo"]["lerping-speed"] = speed;
        return s;
    }
};

// The glides start from the fresh view, centred on the display: source (480, 270). The pointer
// is not moved first: Wine may report a pointer move again later, which would take the view back.

// How fast the steps come and how long a glide takes on this machine is for the benchmark; a
// glide here may take longer under load, never less than its configured time.
TEST_F(Glide, TravelsInStepsForAtLeastTheConfiguredTime) {
    const HWND control = applySingle(glideSettings(50), 2.0f);
    ASSERT_NE(control, nullptr);
    // Usually the fresh view (480, 270); a pointer move that Wine reports again late (left by an
    // earlier test program) may have moved it. Either way the glide goes right and down.
    const POINT start = OriginOf(control);
    ASSERT_TRUE(start.x < 960 && start.y < 530) << start.x << ", " << start.y;
    Mag().ClearSourceHistory(control);
    // Centre (1500, 800): at zoom 2 the source ends at (960, 530), held at the right edge.
    const LONGLONG sent = CounterNow();
    Kivo().KIVOSetTrackingRectangle(1400, 700, 1600, 900, true, "focus");
    ASSERT_TRUE(WaitUntil([&] { return SourceHistory(control).size() > 0 && OriginOf(control) == POINT{960, 530}; }));
    auto steps = SourceHistory(control);
    const auto arrival = std::find_if(steps.begin(), steps.end(), [](const TestOnlySourceRecord& r) {
        return r.source.left == 960 && r.source.top == 530;
    });
    ASSERT_NE(arrival, steps.end());
    steps.erase(arrival + 1, steps.end());
    // Speed 50: 2001 - 20 x 50 = 1001 ms in steps at least 10 ms apart, every one further along.
    EXPECT_GE(steps.size(), 3u) << "the view jumped instead of gliding";
    EXPECT_LE(steps.size(), 102u);
    for (std::size_t k = 1; k < steps.size(); ++k) {
        EXPECT_GE(steps[k].source.left, steps[k - 1].source.left);
        EXPECT_GE(steps[k].source.top, steps[k - 1].source.top);
    }
    // Measured from the request: a late first step on a loaded machine cannot shorten it.
    EXPECT_GE(CounterMs(sent, steps.back().counter), 990.0);
}

TEST_F(Glide, ANewRectangleCancelsTheRunningGlide) {
    const HWND control = applySingle(glideSettings(0), 2.0f);  // 2001 ms
    ASSERT_NE(control, nullptr);
    const auto atFirstEnd = [](const TestOnlySourceRecord& r) { return r.source.left == 960 && r.source.top == 540; };
    Kivo().KIVOSetTrackingRectangle(690, 390, 710, 410, true, "focus");  // back to (220, 130)
    ASSERT_TRUE(WaitUntil([&] { return OriginOf(control) == POINT{220, 130}; }));
    Mag().ClearSourceHistory(control);
    Kivo().KIVOSetTrackingRectangle(1800, 1000, 1820, 1020, true, "focus");  // would end at (960, 540)
    // Under way: the view has left (220, 130). The second rectangle comes at once, long before
    // the first glide's two seconds are over.
    ASSERT_TRUE(WaitUntil([&] { return OriginOf(control) != POINT{220, 130}; }));
    const LONGLONG secondSent = CounterNow();
    Kivo().KIVOSetTrackingRectangle(690, 390, 710, 410, true, "focus");  // ends at (220, 130)
    // The second glide comes back to (220, 130) only with its last step.
    ASSERT_TRUE(WaitUntil([&] {
        const auto records = SourceHistory(control);
        return !records.empty() && records.back().counter > secondSent && records.back().source.left == 220 &&
               records.back().source.top == 130;
    }));
    const auto records = SourceHistory(control);
    const auto firstEnd = std::find_if(records.begin(), records.end(), atFirstEnd);
    ASSERT_FALSE(firstEnd != records.end() && firstEnd->counter < secondSent)
        << "the first glide ended before the second rectangle was sent: nothing to cancel";
    EXPECT_EQ(firstEnd, records.end()) << "the cancelled glide still arrived";
    // The second glide took its own time (2001 ms) from where the first one stopped; measured
    // from its request, so a late first step on a loaded machine cannot shorten it. Going back
    // toward smaller coordinates, truncation reaches the end a little before the glide ends.
    EXPECT_GE(CounterMs(secondSent, records.back().counter), 1500.0);
}

TEST_F(Glide, MouseMovesAreIgnoredWhileGlidingAndWinAfterwards) {
    json s = glideSettings(0);
    const HWND control = applySingle(s, 2.0f);
    ASSERT_NE(control, nullptr);
    Mag().ClearSourceHistory(control);
    // Centre (1200, 700): the source reaches (720, 430) only with the glide's last step.
    Kivo().KIVOSetTrackingRectangle(1190, 690, 1210, 710, true, "focus");
    ASSERT_TRUE(WaitUntil([&] { return SourceHistory(control).size() >= 2; }));
    MovePointer(100, 100);  // would be (0, 0)
    // The glide arrives. Under emulation the move may be delivered only after that, and then
    // takes the view to the pointer at once: look for the arrival in the history, not in the
    // current origin.
    const auto arrived = [](const TestOnlySourceRecord& r) { return r.source.left == 720 && r.source.top == 430; };
    ASSERT_TRUE(WaitUntil([&] {
        const auto records = SourceHistory(control);
        return std::any_of(records.begin(), records.end(), arrived);
    }));
    // Nothing took the view to the pointer while the glide ran.
    const auto records = SourceHistory(control);
    for (auto it = records.begin(); it != records.end() && !arrived(*it); ++it) {
        EXPECT_FALSE(it->source.left == 0 && it->source.top == 0);
    }
    EXPECT_TRUE(MovePointerAndWait(101, 101, [&] { return OriginOf(control) == POINT{0, 0}; }));
}

// A move that comes while the platform still takes the glide's last step (made slow here) is
// followed once that step is shown: a view that counted its glide as running until after the
// step would drop it, and stay where the glide left it until the pointer moved again.
TEST_F(Glide, AMoveDuringTheLastStepIsFollowedAfterIt) {
    const HWND control = applySingle(glideSettings(100), 2.0f);  // every glide one step
    ASSERT_NE(control, nullptr);
    for (LONG round = 0; round < 5; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        // Centred on (1200, 700) the source is at (720, 430); on (700, 400) at (220, 130).
        const bool outward = round % 2 == 0;
        const RECT r = outward ? RECT{1190, 690, 1210, 710} : RECT{690, 390, 710, 410};
        const POINT glided = outward ? POINT{720, 430} : POINT{220, 130};
        ASSERT_TRUE(Mag().DelayNextWindowSource(glided, 1000));
        Mag().ClearSourceHistory(control);
        Kivo().KIVOSetTrackingRectangle(r.left, r.top, r.right, r.bottom, true, "focus");
        ASSERT_TRUE(WaitUntil([&] {
            const auto records = SourceHistory(control);
            return !records.empty() && records.back().source.left == glided.x && records.back().source.top == glided.y;
        }));
        // The step is still under way (for a second): a point of its own each round, centred on
        // (1000 + 5 round, 600).
        const LONG x = 1000 + 5 * round;
        ASSERT_TRUE(MovePointerAndWait(x, 600, [&] {
            return OriginOf(control) == POINT{x - 480, 330};
        })) << OriginOf(control);
    }
}

TEST_F(Glide, RectanglesSoonAfterAMouseMoveAreDropped) {
    json s = glideSettings(100);  // one step
    // Long enough that no machine is too slow for the rectangle to come within it.
    s["kivo"]["tracking"]["mouse-timeout"] = 120000;
    const HWND control = applySingle(s, 2.0f);
    ASSERT_NE(control, nullptr);
    // Only a move that moves the view counts: the fresh view is centred on (960, 540).
    ASSERT_TRUE(MovePointerAndWait(961, 541, [&] { return OriginOf(control) == POINT{481, 271}; }));
    Mag().ClearSourceHistory(control);
    Kivo().KIVOSetTrackingRectangle(1800, 1000, 1820, 1020, true, "focus");  // would go to (960, 540)
    // Without a time-out the mouse never holds rectangles back. Requests are taken in order: once
    // this one has arrived, the one before would have.
    s["kivo"]["tracking"]["mouse-timeout"] = 0;
    ASSERT_TRUE(ApplySettings(s));
    Kivo().KIVOSetTrackingRectangle(0, 0, 20, 20, true, "focus");
    ASSERT_TRUE(WaitUntil([&] { return OriginOf(control) == POINT{0, 0}; }));
    for (const auto& record : SourceHistory(control))
        EXPECT_FALSE(record.source.left == 960 && record.source.top == 540) << "the rectangle after the move was taken";
}

TEST_F(Glide, TheSourceNameChoosesTheBoundaryExactly) {
    json s = glideSettings(100);
    s["kivo"]["tracking"]["boundaries"]["mouse"] = 0.0;
    const HWND control = applySingle(s, 2.0f);
    ASSERT_NE(control, nullptr);
    ASSERT_EQ(OriginOf(control), (POINT{480, 270}));
    Mag().ClearSourceHistory(control);
    // (600, 400) lies inside the view: "Focus" is not "focus", so the mouse's 0 keeps the view;
    // read with the focus boundary 0.5 it would centre the view there, at (120, 130).
    Kivo().KIVOSetTrackingRectangle(590, 390, 610, 410, true, "Focus");
    // Requests are taken in order: once this one has arrived, the one before would have.
    Kivo().KIVOSetTrackingRectangle(690, 390, 710, 410, true, "focus");
    ASSERT_TRUE(WaitUntil([&] { return OriginOf(control) == POINT{220, 130}; }));
    // (Wine may report the pointer's own position meanwhile; that cannot put the view there.)
    for (const auto& record : SourceHistory(control))
        EXPECT_FALSE(record.source.left == 120 && record.source.top == 130) << "\"Focus\" was read as \"focus\"";
}

TEST_F(Glide, LeftAlignmentGoesToTheTopLeftCorner) {
    json s = glideSettings(100);
    s["kivo"]["tracking"]["alignment"] = "left";
    const HWND control = applySingle(s, 2.0f);
    ASSERT_NE(control, nullptr);
    // Corner (1500, 800) centred by the focus boundary 0.5.
    Kivo().KIVOSetTrackingRectangle(1500, 800, 1700, 1000, true, "focus");
    EXPECT_TRUE(WaitUntil([&] { return OriginOf(control) == POINT{960, 530}; }));
}

TEST_F(Glide, SmoothMagnificationGlidesTheLevel) {
    json s = glideSettings(50);
    s["kivo"]["smooth-magnification"] = true;
    const HWND control = applySingle(s, 2.0f);
    ASSERT_NE(control, nullptr);
    Mag().ClearSourceHistory(control);
    s["kivo"]["windows"][0]["magnification-windows"][0]["magnification-level"] = 4.0;
    ASSERT_TRUE(ApplySettings(s, [&] { return LevelOf(control) == 4.0f; }));
    std::size_t between = 0;
    float previous = 2.0f;
    for (const auto& record : SourceHistory(control)) {
        EXPECT_GE(record.level, previous);
        previous = record.level;
        if (record.level > 2.0f && record.level < 4.0f) ++between;
    }
    // A glide of one second steps every 10 ms, but how many of those steps come depends on how
    // much of the processor its thread gets (42 were seen on a starved machine): enough to be a
    // glide, not a jump.
    EXPECT_GE(between, 10u);
}

TEST_F(Glide, AZoomGlideReachesItsLevelWhenAnUpdateTurnsSmoothMagnificationOff) {
    json s = glideSettings(0);  // 2001 ms: the update has long ended before the glide would
    s["kivo"]["smooth-magnification"] = true;
    const HWND control = applySingle(s, 2.0f);
    ASSERT_NE(control, nullptr);
    // The glide to 4 starts with the previous update's flag; this same update turns it off.
    s["kivo"]["smooth-magnification"] = false;
    s["kivo"]["windows"][0]["magnification-windows"][0]["magnification-level"] = 4.0;
    ASSERT_TRUE(ApplySettings(s));
    EXPECT_TRUE(WaitUntil([&] { return LevelOf(control) == 4.0f; })) << LevelOf(control);
}

}  // namespace magnifier_test
