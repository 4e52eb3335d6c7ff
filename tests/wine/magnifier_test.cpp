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

#include "kivo_library.h"
#include "tests/magnification/test_only_api.h"

namespace fs = std::filesystem;
using nlohmann::json;

// Found by argument-dependent lookup for the platform's POINT, which lives in the global namespace.
bool operator==(const POINT& a, const POINT& b) { return a.x == b.x && a.y == b.y; }
bool operator!=(const POINT& a, const POINT& b) { return !(a == b); }
void PrintTo(const POINT& p, std::ostream* out) { *out << "(" << p.x << ", " << p.y << ")"; }

namespace {

KivoLibrary& kivo() { return KivoLibrary::Get(); }

// Read-backs of the stand-in that kivo.dll loaded.
struct MagApi {
    BOOL(WINAPI* GetWindowSource)(HWND, RECT*) = nullptr;
    BOOL(WINAPI* GetWindowTransform)(HWND, MAGTRANSFORM*) = nullptr;
    TestOnlyMagGetSourceHistoryFn GetSourceHistory = nullptr;
    TestOnlyMagClearSourceHistoryFn ClearSourceHistory = nullptr;
    TestOnlyMagGetLensBitmapSmoothingFn GetLensBitmapSmoothing = nullptr;

    static MagApi& Get() {
        static MagApi api = [] {
            MagApi a;
            const HMODULE module = GetModuleHandleW(L"magnification.dll");
            const auto find = [module](auto& fn, const char* name) {
                fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(
                    reinterpret_cast<void*>(GetProcAddress(module, name)));
            };
            find(a.GetWindowSource, "MagGetWindowSource");
            find(a.GetWindowTransform, "MagGetWindowTransform");
            find(a.GetSourceHistory, "TestOnlyMagGetSourceHistory");
            find(a.ClearSourceHistory, "TestOnlyMagClearSourceHistory");
            find(a.GetLensBitmapSmoothing, "TestOnlyMagGetLensBitmapSmoothing");
            return a;
        }();
        return api;
    }
};

MagApi& mag() { return MagApi::Get(); }

POINT origin(HWND control) {
    RECT r{};
    mag().GetWindowSource(control, &r);
    return POINT{r.left, r.top};
}

float level(HWND control) {
    MAGTRANSFORM t{};
    mag().GetWindowTransform(control, &t);
    return t.v[0][0];
}

std::vector<TestOnlySourceRecord> history(HWND control) {
    std::vector<TestOnlySourceRecord> records(TestOnlySourceHistoryCapacity);
    LONG count = 0;
    mag().GetSourceHistory(control, records.data(), static_cast<LONG>(records.size()), &count);
    records.resize(static_cast<std::size_t>(count));
    return records;
}

void pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

// The deadline only matters when the condition never comes: it is generous, as the 32-bit suite
// may run under emulation on a loaded machine.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 30000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        pump();
        Sleep(5);
    }
    return true;
}

void pauseFor(int ms) {
    waitUntil([] { return false; }, ms);
}

// The magnifier controls of the library's host windows, ordered by their place on the screen
// (left to right, then top to bottom), which is the order the layouts create them in.
std::vector<HWND> magnifiers() {
    std::vector<HWND> found;
    for (HWND host : TopLevelWindowsOfClass(L"HostWindow")) {
        EnumChildWindows(
            host,
            [](HWND child, LPARAM context) CALLBACK -> BOOL {
                wchar_t name[64];
                if (GetClassNameW(child, name, 64) && wcscmp(name, L"Magnifier") == 0) {
                    reinterpret_cast<std::vector<HWND>*>(context)->push_back(child);
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&found));
    }
    std::sort(found.begin(), found.end(), [](HWND a, HWND b) {
        RECT ra, rb;
        GetWindowRect(a, &ra);
        GetWindowRect(b, &rb);
        return std::pair(ra.left, ra.top) < std::pair(rb.left, rb.top);
    });
    return found;
}

RECT windowRect(HWND hwnd) {
    RECT r{};
    GetWindowRect(hwnd, &r);
    return r;
}

// Moves the pointer so that the library's low-level hook sees the move.
void movePointer(LONG x, LONG y) {
    SetCursorPos(x, y);
    const int vx = GetSystemMetrics(SM_XVIRTUALSCREEN);
    const int vy = GetSystemMetrics(SM_YVIRTUALSCREEN);
    const int vw = GetSystemMetrics(SM_CXVIRTUALSCREEN);
    const int vh = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dx = MulDiv(x - vx, 65535, vw - 1);
    input.mi.dy = MulDiv(y - vy, 65535, vh - 1);
    input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK;
    SendInput(1, &input, sizeof(INPUT));
}

// A plain window of this process: Wine's hook sees pointer moves only over some Wine window.
struct Cover {
    HWND hwnd;
    Cover(int x, int y, int w, int h)
        : hwnd(CreateWindowExW(WS_EX_TOOLWINDOW, L"STATIC", L"cover", WS_POPUP | WS_VISIBLE, x, y, w, h, nullptr,
                               nullptr, GetModuleHandleW(nullptr), nullptr)) {}
    ~Cover() { DestroyWindow(hwnd); }
};

json area(double left, double top, double right, double bottom) {
    return json{{"left", left}, {"top", top}, {"right", right}, {"bottom", bottom}};
}

json child(const json& childArea, double magnificationLevel, int monitor = 0) {
    return json{{"area", childArea}, {"panning-area-monitor-index", monitor}, {"magnification-level", magnificationLevel}};
}

// One host window over the whole display with one child over the whole host.
json settings(const std::string& mode, double magnificationLevel) {
    json s = json::parse(Settings(mode));
    auto& host = s["kivo"]["windows"][0];
    host["area"] = area(0, 0, 1, 1);
    host["magnification-windows"] = json::array({child(area(0, 0, 1, 1), magnificationLevel)});
    return s;
}

json splitSettings(double magnificationLevel) {
    json s = settings("split", magnificationLevel);
    s["kivo"]["windows"][0]["magnification-windows"] =
        json::array({child(area(0, 0, 0.5, 1), magnificationLevel), child(area(0.5, 0, 1, 1), magnificationLevel)});
    return s;
}

class MagnifierTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = UseOwnTempDirectory(::testing::UnitTest::GetInstance()->current_test_suite()->name());
        kivo().SetupLogging();
        ASSERT_TRUE(kivo().KIVOInit());
    }
    static void TearDownTestSuite() { kivo().KIVOTerminate(); }

    // Every test starts from a host window without children, so the zoom carried over a
    // rebuild is the configured one, not what an earlier test left.
    void SetUp() override {
        ASSERT_TRUE(apply(settings("none", 1.0), [] { return magnifiers().empty(); }));
    }

    static fs::path logFile() {
        const auto files = LogFiles(dir);
        return files.empty() ? fs::path() : files.front();
    }

    // Writes the settings and has the library apply them until `applied` holds: an update that
    // arrives while another runs is dropped, so it is asked again.
    static bool apply(const json& s, const std::function<bool()>& applied) {
        const fs::path file = dir / "kivo.json";
        WriteFile(file, s.dump(2));
        for (int attempt = 0; attempt < 20; ++attempt) {
            kivo().KIVOConfigUpdate(file.string().c_str());
            if (waitUntil(applied, 1500)) return true;
        }
        return false;
    }

    // The only magnifier control, once it shows `magnificationLevel` and has taken the global
    // keys. Bitmap smoothing is switched on to show the latter: a fresh control starts without,
    // and the globals are applied together, after the level.
    static HWND applySingle(json s, float magnificationLevel) {
        s["kivo"]["bitmap-smoothing"] = true;
        HWND control = nullptr;
        const bool applied = apply(s, [&] {
            const auto all = magnifiers();
            BOOL smoothing = FALSE;
            if (all.size() != 1 || level(all[0]) != magnificationLevel) return false;
            if (!mag().GetLensBitmapSmoothing(all[0], &smoothing) || !smoothing) return false;
            control = all[0];
            return true;
        });
        EXPECT_TRUE(applied);
        pauseFor(50);
        return control;
    }

    static inline fs::path dir;
};

// Expected source origins below come from a 1920 x 1080 display with one full-display control.

class PerScreen : public MagnifierTest {};

TEST_F(PerScreen, FollowsThePointerWithTheCentringBoundary) {
    const HWND control = applySingle(settings("per-screen", 2.0), 2.0f);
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
        // A move that Wine delivers while the settings update still runs is not taken: retried,
        // each time from one pixel aside (Wine reports no move to where the pointer already is).
        bool reached = false;
        for (int attempt = 0; attempt < 10 && !reached; ++attempt) {
            if (attempt > 0) movePointer(m.pointer.x - 1, m.pointer.y);
            movePointer(m.pointer.x, m.pointer.y);
            reached = waitUntil([&] { return origin(control) == m.origin; }, 3000);
        }
        EXPECT_TRUE(reached)
            << m.pointer.x << "," << m.pointer.y << " gave " << origin(control).x << "," << origin(control).y;
    }
}

TEST_F(PerScreen, ZoomStepsOfAHalfWithTheFloorAtOne) {
    const HWND control = applySingle(settings("per-screen", 2.0), 2.0f);
    ASSERT_NE(control, nullptr);
    movePointer(1000, 600);
    ASSERT_TRUE(waitUntil([&] { return origin(control) == POINT{520, 330}; }));
    const struct {
        bool increase;
        float level;
        POINT origin;  // the source recomputed around the pointer for the new size
    } steps[] = {
        {true, 2.5f, {616, 384}},  {true, 3.0f, {680, 420}},  {false, 2.5f, {616, 384}},
        {false, 2.0f, {520, 330}}, {false, 1.5f, {360, 240}}, {false, 1.0f, {0, 0}},
        {false, 1.0f, {0, 0}},
    };
    for (const auto& step : steps) {
        (step.increase ? kivo().KIVOIncreaseMagnification : kivo().KIVODecreaseMagnification)();
        EXPECT_EQ(level(control), step.level);
        EXPECT_EQ(origin(control), step.origin) << step.level;
    }
}

TEST_F(PerScreen, ZoomSurvivesARebuildAndAnUnchangedLevel) {
    HWND control = applySingle(settings("per-screen", 2.0), 2.0f);
    ASSERT_NE(control, nullptr);
    movePointer(500, 500);
    ASSERT_TRUE(waitUntil([&] { return origin(control) == POINT{20, 230}; }));
    kivo().KIVOIncreaseMagnification();
    kivo().KIVOIncreaseMagnification();
    ASSERT_EQ(level(control), 3.0f);

    // Per-screen to split, the settings still naming 2: the first half keeps 3, the second is 1.
    ASSERT_TRUE(apply(splitSettings(2.0), [] {
        const auto halves = magnifiers();
        return halves.size() == 2 && level(halves[0]) == 3.0f;
    }));
    pauseFor(200);
    const auto halves = magnifiers();
    EXPECT_EQ(level(halves[0]), 3.0f);
    EXPECT_EQ(level(halves[1]), 1.0f);

    // A different level in the settings replaces it.
    ASSERT_TRUE(apply(splitSettings(2.5), [&] { return level(magnifiers()[0]) == 2.5f; }));
    EXPECT_EQ(level(magnifiers()[1]), 1.0f);
}

TEST_F(PerScreen, BitmapSmoothingIsHandedToTheControl) {
    json s = settings("per-screen", 1.5);
    s["kivo"]["bitmap-smoothing"] = true;
    ASSERT_TRUE(apply(s, [] { return magnifiers().size() == 1; }));
    const HWND control = magnifiers()[0];
    BOOL smoothing = FALSE;
    EXPECT_TRUE(waitUntil([&] { return mag().GetLensBitmapSmoothing(control, &smoothing) && smoothing; }));
    s["kivo"]["bitmap-smoothing"] = false;
    EXPECT_TRUE(apply(s, [&] { return mag().GetLensBitmapSmoothing(control, &smoothing) && !smoothing; }));
}

class Layouts : public MagnifierTest {};

TEST_F(Layouts, SplitShowsItsSecondHalfUnmagnifiedWhateverTheZoom) {
    ASSERT_TRUE(apply(splitSettings(2.0), [] {
        const auto all = magnifiers();
        return all.size() == 2 && level(all[0]) == 2.0f;
    }));
    const auto halves = magnifiers();
    EXPECT_EQ(windowRect(halves[0]).right - windowRect(halves[0]).left, 960);
    EXPECT_EQ(windowRect(halves[1]).left, 960);
    EXPECT_EQ(level(halves[1]), 1.0f);
    movePointer(300, 300);
    // Both halves pan over display 0: the pointer moves both.
    ASSERT_TRUE(waitUntil([&] { return origin(halves[0]) == POINT{60, 30}; }));
    ASSERT_TRUE(waitUntil([&] { return origin(halves[1]) == POINT{0, 0}; }));
    kivo().KIVOIncreaseMagnification();
    EXPECT_EQ(level(halves[0]), 2.5f);
    EXPECT_EQ(level(halves[1]), 1.0f);
}

TEST_F(Layouts, SplitWithOneConfigurationKeepsThePreviousLayout) {
    const HWND control = applySingle(settings("per-screen", 2.0), 2.0f);
    ASSERT_NE(control, nullptr);
    const json s = settings("split", 2.0);  // one entry only
    const fs::path file = dir / "kivo.json";
    WriteFile(file, s.dump(2));
    kivo().KIVOConfigUpdate(file.string().c_str());
    EXPECT_TRUE(WaitForText(logFile(),
                            "Failed to create magnification windows for split screen mode: Expected at least 2 "
                            "magnification window configs, got 1 at windows.0"));
    EXPECT_EQ(magnifiers(), std::vector<HWND>{control});
}

TEST_F(Layouts, CameraPansOnlyInsideItsOwnArea) {
    json s = settings("camera", 2.0);
    s["kivo"]["windows"][0]["area"] = area(0.25, 0, 1, 1);
    s["kivo"]["quality-mode"] = true;
    const HWND control = applySingle(s, 2.0f);
    ASSERT_NE(control, nullptr);
    // Host and control cover 480..1920; at zoom 2 the source is 720 x 540.
    EXPECT_EQ(windowRect(GetParent(control)).left, 480);
    EXPECT_EQ(windowRect(control).right - windowRect(control).left, 1440);
    movePointer(1900, 540);
    ASSERT_TRUE(waitUntil([&] { return origin(control) == POINT{1200, 270}; }));
    movePointer(600, 540);
    ASSERT_TRUE(waitUntil([&] { return origin(control) == POINT{480, 270}; }));

    // Outside its area the pointer moves nothing, but quality mode hands the same source to the
    // platform again on every move.
    const Cover cover(0, 0, 480, 1080);
    mag().ClearSourceHistory(control);
    for (LONG x : {100, 200, 300}) {
        movePointer(x, 540);
        pauseFor(50);
    }
    ASSERT_TRUE(waitUntil([&] { return history(control).size() >= 3; }));
    for (const auto& record : history(control)) EXPECT_EQ((POINT{record.source.left, record.source.top}), (POINT{480, 270}));
}

TEST_F(Layouts, MonitorIndexPastTheListChangesNothing) {
    const HWND control = applySingle(settings("per-screen", 2.0), 2.0f);
    ASSERT_NE(control, nullptr);
    json s = settings("camera", 2.0);
    s["kivo"]["windows"][0]["magnification-windows"][0]["panning-area-monitor-index"] = 5;
    WriteFile(dir / "kivo.json", s.dump(2));
    kivo().KIVOConfigUpdate((dir / "kivo.json").string().c_str());
    EXPECT_TRUE(WaitForText(logFile(), "Failed to set magnifier mode: invalid vector subscript"));
    EXPECT_EQ(magnifiers(), std::vector<HWND>{control});
}

TEST_F(Layouts, TheLastOfManyQuickRequestsIsWhatStays) {
    // A slider dragged in the host: twenty settings files, one every 5 ms, layouts and levels
    // alternating. Whatever ran meanwhile, the last file is what the screen shows at the end.
    std::vector<fs::path> files;
    for (int i = 0; i < 20; ++i) {
        const double zoom = 1.5 + 0.25 * i;
        const json s = i % 2 == 0 ? settings("per-screen", zoom) : splitSettings(zoom);
        files.push_back(dir / ("burst-" + std::to_string(i) + ".json"));
        WriteFile(files.back(), s.dump(2));
    }
    for (const auto& file : files) {
        kivo().KIVOConfigUpdate(file.string().c_str());
        Sleep(5);
    }
    // The last one (index 19) is a split at 6.25.
    const auto showsLast = [] {
        const auto all = magnifiers();
        return all.size() == 2 && level(all[0]) == 6.25f && level(all[1]) == 1.0f;
    };
    ASSERT_TRUE(waitUntil(showsLast));
    // Nothing older comes after it.
    pauseFor(1000);
    EXPECT_TRUE(showsLast());
}

TEST_F(Layouts, UnusableValuesAreRefusedWithoutHarm) {
    HWND control = applySingle(settings("per-screen", 2.0), 2.0f);
    ASSERT_NE(control, nullptr);
    // A level beyond the float range, a speed far beyond 100, a huge time-out: the level is
    // refused, the rest applies, and the glide that follows jumps straight to its target.
    json s = settings("per-screen", 1e300);
    s["kivo"]["lerping-speed"] = 1e300;
    s["kivo"]["tracking"]["mouse-timeout"] = -1e300;
    // Bitmap smoothing is applied with the other globals: it shows that the update ran.
    s["kivo"]["bitmap-smoothing"] = true;
    ASSERT_TRUE(apply(s, [&] {
        BOOL smoothing = FALSE;
        return mag().GetLensBitmapSmoothing(control, &smoothing) && smoothing;
    }));
    pauseFor(100);
    EXPECT_EQ(level(control), 2.0f);
    mag().ClearSourceHistory(control);
    kivo().KIVOSetTrackingRectangle(100, 100, 120, 120, true, "focus");
    ASSERT_TRUE(waitUntil([&] { return origin(control) == POINT{0, 0}; }));
    EXPECT_EQ(history(control).size(), 1u);
    // Rectangles at the limits of LONG and sources of any length.
    kivo().KIVOSetTrackingRectangle(LONG_MIN, LONG_MIN, LONG_MAX, LONG_MAX, false, std::string(100000, 'q').c_str());
    kivo().KIVOSetTrackingRectangle(LONG_MAX, LONG_MAX, LONG_MIN, LONG_MIN, true, "");
    pauseFor(200);
    EXPECT_EQ(magnifiers().size(), 1u);
}

class Glide : public MagnifierTest {
protected:
    static json glideSettings(int speed) {
        json s = settings("per-screen", 2.0);
        s["kivo"]["lerping-speed"] = speed;
        return s;
    }
};

// The glides start from the fresh view, centred on the display: source (480, 270). The pointer
// is not moved first: Wine may report a pointer move again later, which would take the view back.

// Milliseconds from a performance counter reading to a record of the stand-in's source history.
double msSince(LONGLONG counter, const TestOnlySourceRecord& record) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return 1000.0 * static_cast<double>(record.counter - counter) / static_cast<double>(frequency.QuadPart);
}

LONGLONG counterNow() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

// How fast the steps come and how long a glide takes on this machine is for the benchmark; a
// glide here may take longer under load, never less than its configured time.
TEST_F(Glide, TravelsInStepsForAtLeastTheConfiguredTime) {
    const HWND control = applySingle(glideSettings(50), 2.0f);
    ASSERT_NE(control, nullptr);
    // Usually the fresh view (480, 270); a pointer move that Wine reports again late (left by an
    // earlier test program) may have moved it. Either way the glide goes right and down.
    const POINT start = origin(control);
    ASSERT_TRUE(start.x < 960 && start.y < 530) << start.x << ", " << start.y;
    mag().ClearSourceHistory(control);
    // Centre (1500, 800): at zoom 2 the source ends at (960, 530), held at the right edge.
    const LONGLONG sent = counterNow();
    kivo().KIVOSetTrackingRectangle(1400, 700, 1600, 900, true, "focus");
    ASSERT_TRUE(waitUntil([&] { return history(control).size() > 0 && origin(control) == POINT{960, 530}; }));
    auto steps = history(control);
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
    EXPECT_GE(msSince(sent, steps.back()), 990.0);
}

TEST_F(Glide, ANewRectangleCancelsTheRunningGlide) {
    const HWND control = applySingle(glideSettings(0), 2.0f);  // 2001 ms
    ASSERT_NE(control, nullptr);
    const auto atFirstEnd = [](const TestOnlySourceRecord& r) { return r.source.left == 960 && r.source.top == 540; };
    // The second rectangle must come while the first glide runs; on a machine too slow for that
    // the attempt proves nothing and is made again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        kivo().KIVOSetTrackingRectangle(690, 390, 710, 410, true, "focus");  // back to (220, 130)
        ASSERT_TRUE(waitUntil([&] { return origin(control) == POINT{220, 130}; }));
        mag().ClearSourceHistory(control);
        kivo().KIVOSetTrackingRectangle(1800, 1000, 1820, 1020, true, "focus");  // would end at (960, 540)
        // Under way: the view has left (220, 130).
        ASSERT_TRUE(waitUntil([&] { return origin(control) != POINT{220, 130}; }));
        const LONGLONG secondSent = counterNow();
        kivo().KIVOSetTrackingRectangle(690, 390, 710, 410, true, "focus");  // ends at (220, 130)
        // The second glide comes back to (220, 130) only with its last step.
        ASSERT_TRUE(waitUntil([&] {
            const auto records = history(control);
            return !records.empty() && records.back().counter > secondSent && records.back().source.left == 220 &&
                   records.back().source.top == 130;
        }));
        const auto records = history(control);
        const auto firstEnd = std::find_if(records.begin(), records.end(), atFirstEnd);
        if (firstEnd != records.end() && firstEnd->counter < secondSent) continue;
        EXPECT_EQ(firstEnd, records.end()) << "the cancelled glide still arrived";
        // The second glide took its own time (2001 ms) from where the first one stopped; measured
        // from its request, so a late first step on a loaded machine cannot shorten it. Going back
        // toward smaller coordinates, truncation reaches the end a little before the glide ends.
        EXPECT_GE(msSince(secondSent, records.back()), 1500.0);
        return;
    }
    GTEST_SKIP() << "every first glide ended before the second rectangle came";
}

TEST_F(Glide, MouseMovesAreIgnoredWhileGlidingAndWinAfterwards) {
    json s = glideSettings(0);
    const HWND control = applySingle(s, 2.0f);
    ASSERT_NE(control, nullptr);
    mag().ClearSourceHistory(control);
    // Centre (1200, 700): the source reaches (720, 430) only with the glide's last step.
    kivo().KIVOSetTrackingRectangle(1190, 690, 1210, 710, true, "focus");
    ASSERT_TRUE(waitUntil([&] { return history(control).size() >= 2; }));
    movePointer(100, 100);  // would be (0, 0)
    // The glide arrives. Under emulation the move may be delivered only after that, and then
    // takes the view to the pointer at once: look for the arrival in the history, not in the
    // current origin.
    const auto arrived = [](const TestOnlySourceRecord& r) { return r.source.left == 720 && r.source.top == 430; };
    ASSERT_TRUE(waitUntil([&] {
        const auto records = history(control);
        return std::any_of(records.begin(), records.end(), arrived);
    }));
    // Nothing took the view to the pointer while the glide ran.
    const auto records = history(control);
    for (auto it = records.begin(); it != records.end() && !arrived(*it); ++it) {
        EXPECT_FALSE(it->source.left == 0 && it->source.top == 0);
    }
    movePointer(101, 101);
    EXPECT_TRUE(waitUntil([&] { return origin(control) == POINT{0, 0}; }));
}

TEST_F(Glide, RectanglesSoonAfterAMouseMoveAreDropped) {
    json s = glideSettings(100);  // one step
    // Long enough that no machine is too slow for the rectangle to come within it.
    s["kivo"]["tracking"]["mouse-timeout"] = 120000;
    const HWND control = applySingle(s, 2.0f);
    ASSERT_NE(control, nullptr);
    // Only a move that moves the view counts: the fresh view is centred on (960, 540).
    movePointer(961, 541);
    ASSERT_TRUE(waitUntil([&] { return origin(control) == POINT{481, 271}; }));
    kivo().KIVOSetTrackingRectangle(0, 0, 20, 20, true, "focus");
    pauseFor(200);
    EXPECT_EQ(origin(control), (POINT{481, 271}));
    // Without a time-out the mouse never holds rectangles back.
    s["kivo"]["tracking"]["mouse-timeout"] = 0;
    ASSERT_TRUE(apply(s, [&] {
        kivo().KIVOSetTrackingRectangle(0, 0, 20, 20, true, "focus");
        return origin(control) == POINT{0, 0};
    }));
}

TEST_F(Glide, TheSourceNameChoosesTheBoundaryExactly) {
    json s = glideSettings(100);
    s["kivo"]["tracking"]["boundaries"]["mouse"] = 0.0;
    const HWND control = applySingle(s, 2.0f);
    ASSERT_NE(control, nullptr);
    ASSERT_EQ(origin(control), (POINT{480, 270}));
    // (600, 400) lies inside the view: "Focus" is not "focus", so the mouse's 0 keeps the view.
    kivo().KIVOSetTrackingRectangle(590, 390, 610, 410, true, "Focus");
    pauseFor(200);
    EXPECT_EQ(origin(control), (POINT{480, 270}));
    kivo().KIVOSetTrackingRectangle(590, 390, 610, 410, true, "focus");
    EXPECT_TRUE(waitUntil([&] { return origin(control) == POINT{120, 130}; }));
}

TEST_F(Glide, LeftAlignmentGoesToTheTopLeftCorner) {
    json s = glideSettings(100);
    s["kivo"]["tracking"]["alignment"] = "left";
    const HWND control = applySingle(s, 2.0f);
    ASSERT_NE(control, nullptr);
    // Corner (1500, 800) centred by the focus boundary 0.5.
    kivo().KIVOSetTrackingRectangle(1500, 800, 1700, 1000, true, "focus");
    EXPECT_TRUE(waitUntil([&] { return origin(control) == POINT{960, 530}; }));
}

TEST_F(Glide, SmoothMagnificationGlidesTheLevel) {
    json s = glideSettings(50);
    s["kivo"]["smooth-magnification"] = true;
    const HWND control = applySingle(s, 2.0f);
    ASSERT_NE(control, nullptr);
    mag().ClearSourceHistory(control);
    s["kivo"]["windows"][0]["magnification-windows"][0]["magnification-level"] = 4.0;
    ASSERT_TRUE(apply(s, [&] { return level(control) == 4.0f; }));
    std::size_t between = 0;
    float previous = 2.0f;
    for (const auto& record : history(control)) {
        EXPECT_GE(record.level, previous);
        previous = record.level;
        if (record.level > 2.0f && record.level < 4.0f) ++between;
    }
    // A glide of one second steps every 10 ms, but how many of those steps come depends on how
    // much of the processor its thread gets (42 were seen on a starved machine): enough to be a
    // glide, not a jump.
    EXPECT_GE(between, 10u);
}

}  // namespace
