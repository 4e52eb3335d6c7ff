// Two displays side by side (Xorg's dummy driver, see wine-env.sh setup-dual): display 0 is the
// 1920 x 1080 primary at (0, 0), display 1 a 1280 x 1024 display at (-1280, 0). Host windows per
// display, the lens on each, and rebuilding after a display change.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>

#include "desk.h"
#include "kivo_library.h"
#include "kivo_session.h"
#include "settings_documents.h"
#include "stand_in.h"

namespace dual_display_test {

constexpr RECT kPrimary{0, 0, 1920, 1080};
constexpr RECT kLeft{-1280, 0, 0, 1024};

std::vector<WindowEntry> both(const std::string& mode, float right0, float bottom0, float right1, float bottom1) {
    WindowEntry first, second;
    first.mode = second.mode = mode;
    first.right = right0, first.bottom = bottom0;
    second.right = right1, second.bottom = bottom1;
    second.monitorIndex = 1;
    return {first, second};
}

// The host windows' rectangles in a fixed order, to compare with expected sets.
std::vector<RECT> sortedHostRects() {
    auto rects = HostRects();
    std::sort(rects.begin(), rects.end(), [](const RECT& a, const RECT& b) { return a.left < b.left; });
    return rects;
}

bool hostsAre(std::vector<RECT> expected, BYTE alpha) {
    std::sort(expected.begin(), expected.end(), [](const RECT& a, const RECT& b) { return a.left < b.left; });
    const auto hosts = HostWindows();
    return sortedHostRects() == expected &&
           std::all_of(hosts.begin(), hosts.end(), [&](const WindowState& s) { return s.alpha == alpha; });
}

std::string describe(const std::vector<RECT>& rects) {
    std::ostringstream out;
    for (const auto& r : rects) out << r << " ";
    return out.str();
}

void postToHosts(UINT message, int times) {
    for (int i = 0; i < times; ++i) {
        for (const auto& host : HostWindows()) PostMessageW(host.hwnd, message, 32, MAKELPARAM(1920, 1080));
    }
}

class DualDisplayTest : public OneSessionPerTest {
protected:
    void SetUp() override {
        OneSessionPerTest::SetUp();
        ASSERT_EQ(MonitorRects(), (std::vector<RECT>{kPrimary, kLeft})) << "the two-display rig is not in place";
    }
};

TEST_F(DualDisplayTest, TwoEntriesMakeHostWindowZeroOnDisplayZeroAndOneOnDisplayOne) {
    // "none" covers each whole monitor.
    ASSERT_TRUE(ApplySettings(SettingsDocument(both("none", 1, 1, 1, 1)), [] {
        return hostsAre({kPrimary, kLeft}, 0);
    })) << describe(HostRects());
    for (const auto& host : HostWindows()) {
        EXPECT_EQ(host.exStyle & kHostWindowExStyle, kHostWindowExStyle) << host.rect;
        EXPECT_EQ(host.style & (WS_POPUP | WS_VISIBLE), WS_POPUP | WS_VISIBLE) << host.rect;
    }
    // Different areas per entry show which entry went to which display: entry 0 a quarter of
    // the primary, entry 1 a sixteenth of the left display, each from its monitor's corner.
    ASSERT_TRUE(ApplySettings(SettingsDocument(both("docked", 0.5f, 0.5f, 0.25f, 0.25f)), [] {
        return hostsAre({{0, 0, 960, 540}, {-1280, 0, -960, 256}}, 255);
    })) << describe(HostRects());
}

TEST_F(DualDisplayTest, EachLensFollowsThePointerOnlyOnItsOwnDisplay) {
    PointerSurface surface;
    MovePointer(1000, 500);
    // 480 x 270 on the primary, 320 x 256 on the left display.
    const auto settings = SettingsDocument(both("lens", 0.25f, 0.25f, 0.25f, 0.25f));
    ASSERT_TRUE(ApplySettings(settings, [] { return HostWindows().size() == 2; }));
    const struct {
        POINT pointer;
        RECT primary, left;
    } moves[] = {
        {{1000, 500}, {760, 365, 1240, 635}, {-1280, 0, -960, 256}},       // only the primary lens moves
        {{-640, 512}, {760, 365, 1240, 635}, {-800, 384, -480, 640}},      // only the left lens moves
        {{-1275, 1000}, {760, 365, 1240, 635}, {-1280, 768, -960, 1024}},  // held at the left display's corner
        {{5, 1075}, {0, 810, 480, 1080}, {-1280, 768, -960, 1024}},        // held at the primary's corner
    };
    for (const auto& m : moves) {
        SCOPED_TRACE(testing::Message() << "pointer " << m.pointer);
        EXPECT_TRUE(MovePointerAndWait(m.pointer.x, m.pointer.y, [&] {
            return hostsAre({m.primary, m.left}, 255);
        })) << describe(HostRects());
    }
}

TEST_F(DualDisplayTest, DisplayChangeRebuildsTheHostWindowsOnceFromTheStoredSettings) {
    const auto expected = std::vector<RECT>{{0, 0, 960, 540}, {-1280, 0, -960, 256}};
    ASSERT_TRUE(ApplySettings(SettingsDocument(both("docked", 0.5f, 0.5f, 0.25f, 0.25f)),
                              [&] { return hostsAre(expected, 255); }));
    HostWindowRecorder recorder(HostWindowThread());

    auto handles = [] {
        std::vector<HWND> list;
        for (const auto& h : HostWindows()) list.push_back(h.hwnd);
        return list;
    };
    auto rebuiltFrom = [&](const std::vector<HWND>& old) {
        const auto now = handles();
        return now.size() == 2 && std::none_of(old.begin(), old.end(), [](HWND h) { return IsWindow(h); }) &&
               hostsAre(expected, 255);
    };

    // A real display change: the current mode set again. Wine tells every top-level window,
    // so both host windows hear of it.
    {
        const auto old = handles();
        EXPECT_TRUE(AnnounceDisplayChange());
        ASSERT_TRUE(WaitUntil([&] { return rebuiltFrom(old); })) << describe(HostRects());
        WaitUntil([] { return false; }, std::chrono::milliseconds(500));
        EXPECT_EQ(recorder.Creations(), 2u) << "one rebuild makes two host windows";
        EXPECT_EQ(MonitorRects(), (std::vector<RECT>{kPrimary, kLeft}));
    }

    // Many notifications at once: five display changes and two device arrivals per window.
    {
        recorder.Clear();
        const auto old = handles();
        postToHosts(WM_DISPLAYCHANGE, 5);
        for (const auto& host : HostWindows()) {
            PostMessageW(host.hwnd, WM_DEVICECHANGE, 0x8000, 0);
            PostMessageW(host.hwnd, WM_DEVICECHANGE, 0x8004, 0);
        }
        ASSERT_TRUE(WaitUntil([&] { return rebuiltFrom(old); })) << describe(HostRects());
        WaitUntil([] { return false; }, std::chrono::milliseconds(500));
        EXPECT_EQ(recorder.Creations(), 2u) << "the notifications that came together rebuilt more than once";
        EXPECT_EQ(HostWindows().size(), 2u);
    }
}

TEST_F(DualDisplayTest, SettingsUpdatesAndRebuildsThatOverlapNeitherDeadlockNorCorruptTheWindows) {
    const std::string settings[] = {
        SettingsDocument(both("none", 1, 1, 1, 1)), SettingsDocument(both("docked", 0.5f, 0.5f, 0.5f, 0.5f)),
        SettingsDocument(both("lens", 0.25f, 0.25f, 0.25f, 0.25f)),
        SettingsDocument({both("docked", 0.5f, 0.5f, 0.5f, 0.5f)[0]}),  // one entry: the second host stays
    };
    std::vector<std::string> files;
    for (const auto& s : settings) files.push_back(WriteSettingsFile(s));
    ASSERT_TRUE(ApplySettings(settings[0], [] { return HostWindows().size() == 2; }));

    std::mt19937 random(7);
    std::uniform_int_distribution<int> pause(0, 12);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int round = 0; round < 60; ++round) {
        Kivo().KIVOConfigUpdate(files[round % files.size()].c_str());
        Sleep(pause(random));
        postToHosts(WM_DISPLAYCHANGE, 1 + round % 3);
        Sleep(pause(random));
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "round " << round;
    }

    // Whatever ran last, the next settings are applied whole, to exactly two host windows.
    const auto final = std::vector<RECT>{{0, 0, 480, 270}, {-1280, 0, -960, 256}};
    EXPECT_TRUE(ApplySettings(
        SettingsDocument(both("docked", 0.25f, 0.25f, 0.25f, 0.25f)), [&] { return hostsAre(final, 255); },
        std::chrono::milliseconds(15000)))
        << describe(HostRects());
    // Display changes of the storm may still wait in the host windows' queues, each rebuilding
    // the windows from the stored settings (on a starved machine the windows were seen away for
    // a moment after the settings showed): once those are done, they are these settings again.
    WaitUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_TRUE(WaitUntil([&] { return hostsAre(final, 255); })) << describe(HostRects());
    // A display change now still rebuilds the same two.
    postToHosts(WM_DISPLAYCHANGE, 1);
    WaitUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_TRUE(WaitUntil([&] { return hostsAre(final, 255); })) << describe(HostRects());
}

// Places the X server's two outputs with xrandr, run from this Windows program as Wine runs a
// Linux program (it gives no handle to wait on: the shell leaves a file when xrandr is done), and
// waits until it has run. Wine sees the new places within half a second; no window hears of them.
bool placeOutputs(const std::string& positions) {
    static int runs = 0;
    const std::string done = "/tmp/kivo-xrandr-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++runs);
    std::wstring command = L"/bin/sh -c \"xrandr " + std::wstring(positions.begin(), positions.end()) + L" && touch " +
                           std::wstring(done.begin(), done.end()) + L"\"";
    STARTUPINFOW startup{sizeof(startup)};
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    if (process.hProcess != nullptr) CloseHandle(process.hProcess);
    if (process.hThread != nullptr) CloseHandle(process.hThread);
    const std::string windowsPath = "Z:" + done;
    const bool ran = WaitUntil([&] { return GetFileAttributesA(windowsPath.c_str()) != INVALID_FILE_ATTRIBUTES; });
    DeleteFileA(windowsPath.c_str());
    return ran;
}

// The rig: the left display's right edge on the primary's left edge, both at the top.
const std::string kRigOutputs = "--output DUMMY0 --mode 1920x1080 --pos 1280x0 --primary --output DUMMY1 --mode "
                                "1280x1024 --pos 0x0";

TEST_F(DualDisplayTest, AfterABurstOfDisplayChangesTheWindowsFitTheLastLayout) {
    if (sizeof(void*) == 4) {
        // Measured: in a 32-bit program of this Wine (8.0) with the library running, moving the
        // outputs with xrandr empties the display list for good (EnumDisplayMonitors fails), in
        // the program and in the tests after it; a 32-bit program alone follows the move.
        GTEST_SKIP() << "32-bit Wine loses its displays when xrandr moves them under the library";
    }
    // A docked window on each display, from the middle of its top edge: a quarter of the primary,
    // a sixteenth of the other. Made at its display's corner and moved there, a rebuilt host
    // window moves.
    auto entries = both("docked", 1.0f, 0.5f, 0.75f, 0.25f);
    entries[0].left = entries[1].left = 0.5f;
    ASSERT_TRUE(ApplySettings(SettingsDocument(entries), [] {
        return hostsAre({{960, 0, 1920, 540}, {-640, 0, -320, 256}}, 255);
    })) << describe(HostRects());
    // Docking, a projector: three layouts one after the other, the second and third while the
    // windows are being rebuilt for the first. Positions in X's coordinates; Wine puts the
    // primary at (0, 0).
    const struct {
        const char* outputs;
        RECT second;
    } layouts[] = {
        {"--output DUMMY0 --pos 0x0 --output DUMMY1 --pos 1920x0", {1920, 0, 3200, 1024}},
        {"--output DUMMY0 --pos 1280x0 --output DUMMY1 --pos 0x56", {-1280, 56, 0, 1080}},
        {"--output DUMMY0 --pos 0x0 --output DUMMY1 --pos 1920x56", {1920, 56, 3200, 1080}},
    };
    struct Restore {
        ~Restore() {
            // The next tests need the rig as it was.
            EXPECT_TRUE(placeOutputs(kRigOutputs));
            EXPECT_TRUE(AnnounceDisplayChange());
            EXPECT_TRUE(WaitUntil([] { return MonitorRects() == std::vector<RECT>{kPrimary, kLeft}; }));
        }
    } restore;
    const RECT last = layouts[2].second;
    // The rebuild for the first layout moves its first new host window, which the magnification
    // thread handles: there and then the next two layouts come, each announced as it is seen.
    // The announcement reaches the host windows at once (their thread is the one that makes it),
    // while the rebuild for the first layout still runs.
    HostWindowRecorder recorder(HostWindowThread());
    std::atomic<bool> burstStarted{false}, burstDone{false}, burstFailed{false};
    recorder.SetOnMoveStart([&](HWND, const WINDOWPOS&) {
        if (burstStarted.exchange(true)) return;
        for (int i = 1; i < 3; ++i) {
            const RECT second = layouts[i].second;
            if (!placeOutputs(layouts[i].outputs) || !WaitUntil([&] {
                    return MonitorRects() == std::vector<RECT>{kPrimary, second};
                }) ||
                !AnnounceDisplayChange()) {
                burstFailed.store(true);
            }
        }
        burstDone.store(true);
    });
    ASSERT_TRUE(placeOutputs(layouts[0].outputs));
    ASSERT_TRUE(AnnounceDisplayChange());
    ASSERT_TRUE(WaitUntil([&] { return burstDone.load(); }));
    ASSERT_FALSE(burstFailed.load()) << describe(MonitorRects());
    // The second host window where its settings put it on the last layout's second display.
    EXPECT_TRUE(WaitUntil([&] {
        return hostsAre({{960, 0, 1920, 540}, {last.left + 640, last.top, last.left + 960, last.top + 256}}, 255);
    })) << describe(HostRects());
}

// The magnifier control of the host window covering `monitor`, or null.
HWND controlOn(const RECT& monitor) {
    for (const auto& host : HostWindows())
        if (EqualRect(&host.rect, &monitor)) return FindWindowExW(host.hwnd, nullptr, L"Magnifier", nullptr);
    return nullptr;
}

// Zoom factor and source rectangle of the magnifier control on `monitor`; 0 and empty when there
// is none.
float zoomOn(const RECT& monitor) {
    const HWND control = controlOn(monitor);
    return control == nullptr ? 0.0f : LevelOf(control);
}

RECT sourceOn(const RECT& monitor) {
    const HWND control = controlOn(monitor);
    return control == nullptr ? RECT{} : SourceOf(control);
}

// Calls KIVOSwitchMagnificationWindow, which is to send the pointer to `centre`. Under Wine
// the X pointer does not follow a SendInput while a low-level hook is installed, and Wine
// soon takes the pointer back to where X has it, which the library's hook reports as a move;
// on Windows the pointer stays where the switch put it. So the X pointer is put there first
// (SetCursorPos raises no hook event, and the library keeps the position it had): going back
// is then no move at all.
static void SwitchTo(POINT centre) {
    ASSERT_TRUE(SetCursorPos(centre.x, centre.y));
    KivoLibrary::Get().KIVOSwitchMagnificationWindow();
}

TEST_F(DualDisplayTest, SwitchGoesToTheNextDisplaysMagnifierAndWrapsToTheFirst) {
    // Keeps Wine's own pointer reports, which come late from where the X pointer was, from the
    // library: only the test's moves and the switch's own reach it.
    PointerSurface surface;
    // "per-screen" at 2.0 on both displays.
    ASSERT_TRUE(ApplySettings(SettingsDocument(both("per-screen", 1, 1, 1, 1)), [] {
        return zoomOn(kPrimary) == 2.0f && zoomOn(kLeft) == 2.0f;
    })) << describe(HostRects());
    // The switch sends the pointer to the point the next display's view is centred on, which
    // is where the pointer was last seen there. Each move below is waited for until the library
    // has taken it (moves are taken in the order they were made), first into a corner, so that
    // the view is seen to move even where it was centred on the point from before.
    ASSERT_TRUE(MovePointerAndWait(kLeft.left + 10, 10, [] {
        const RECT source = sourceOn(kLeft);
        return source.left == kLeft.left && source.top == 0;
    }));
    // The seam: x = 0 is the primary's first column and the left panning area's right edge, so
    // the left view takes the point too (its source, 640 x 512 at 2.0, ends there). A user who
    // moves the pointer slowly onto the primary display passes it.
    ASSERT_TRUE(MovePointerAndWait(0, 500, [] {
        const RECT source = sourceOn(kLeft);
        return source.right == 0 && source.top == 244;
    }));
    ASSERT_TRUE(MovePointerAndWait(960, 540, [] {
        const RECT source = sourceOn(kPrimary);
        return source.left != 0 || source.top != 0;
    }));
    // The pointer on the primary display, in its corner: zoom commands act there.
    const POINT primaryCentre{10, 10};
    ASSERT_TRUE(MovePointerAndWait(primaryCentre.x, primaryCentre.y, [] {
        const RECT source = sourceOn(kPrimary);
        return source.left == 0 && source.top == 0;
    }));
    Kivo().KIVOIncreaseMagnification();
    ASSERT_EQ(zoomOn(kPrimary), 2.5f);
    ASSERT_EQ(zoomOn(kLeft), 2.0f);
    Kivo().KIVODecreaseMagnification();
    ASSERT_EQ(zoomOn(kPrimary), 2.0f);

    // Switch: the pointer goes to the left display's view centre, kept on that display (the
    // seam itself is on the primary, where the pointer would stay however often one switched),
    // and the commands follow it there (the library takes that position as the pointer's at
    // once): on the left display only.
    SwitchTo({-1, 500});
    Kivo().KIVOIncreaseMagnification();
    EXPECT_EQ(zoomOn(kLeft), 2.5f);
    EXPECT_EQ(zoomOn(kPrimary), 2.0f);

    // Wine may deliver the pointer move that the switch made only now, after a second switch
    // would have moved the pointer on, and so take the library back (a user cannot switch that
    // fast). A later move on the left display, once the library has taken it, shows that every
    // earlier one was taken too: into the top-left corner, where the source is held at the
    // display's corner.
    ASSERT_TRUE(MovePointerAndWait(kLeft.left + 10, 10, [] {
        const RECT source = sourceOn(kLeft);
        return source.left == kLeft.left && source.top == 0;
    }));

    // From the last host window it wraps to the first, where the view was left. The left
    // display's zoom is not checked here: putting the X pointer from the left display onto the
    // primary one (SwitchTo) makes this X server report, now and then, a pointer position on
    // the seam on the way, which both views take (seen once in eight loaded runs).
    SwitchTo(primaryCentre);
    Kivo().KIVOIncreaseMagnification();
    EXPECT_EQ(zoomOn(kPrimary), 2.5f);
}

}  // namespace dual_display_test
