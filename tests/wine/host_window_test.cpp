// Host windows on one 1920 x 1080 display at (0, 0): what the settings make of them, seen as
// real windows (rectangle, styles, layered alpha), and the lens following the pointer.
#include <windows.h>

#include <gtest/gtest.h>

#include "desk.h"
#include "kivo_library.h"
#include "kivo_session.h"
#include "settings_documents.h"
#include "stand_in.h"

namespace host_window_test {

constexpr RECT kMonitor{0, 0, 1920, 1080};

std::vector<WindowEntry> one(const std::string& mode, float left, float top, float right, float bottom) {
    WindowEntry e;
    e.mode = mode;
    e.left = left, e.top = top, e.right = right, e.bottom = bottom;
    return {e};
}

// One host window with this place and constant alpha. A host window that is still being made
// has no layered attributes yet and reads as alpha 0: it is not the one looked for.
bool hostIs(const RECT& rect, BYTE alpha) {
    const auto hosts = HostWindows();
    return hosts.size() == 1 && hosts[0].rect == rect && (hosts[0].layeredFlags & LWA_ALPHA) && hosts[0].alpha == alpha;
}

class HostWindowTest : public OneSessionPerTest {
protected:
    void SetUp() override {
        OneSessionPerTest::SetUp();
        ASSERT_EQ(MonitorRects(), std::vector<RECT>{kMonitor}) << "this test needs the single 1920x1080 display";
    }
};

TEST_F(HostWindowTest, ThreeEntriesOnOneDisplayMakeOneTopmostClickThroughWindowOverIt) {
    auto entries = one("none", 0, 0, 1, 1);
    entries.resize(3, entries[0]);
    // Once the update has ended, a second or third window would be there.
    ASSERT_TRUE(ApplySettings(SettingsDocument(entries), [] { return !HostWindows().empty(); }));

    const auto hosts = HostWindows();
    ASSERT_EQ(hosts.size(), 1u);
    EXPECT_EQ(hosts[0].rect, kMonitor);
    EXPECT_EQ(hosts[0].exStyle & kHostWindowExStyle, kHostWindowExStyle);
    EXPECT_EQ(hosts[0].style & (WS_POPUP | WS_VISIBLE), WS_POPUP | WS_VISIBLE);
    EXPECT_EQ(hosts[0].style & (WS_CAPTION | WS_THICKFRAME), 0);
    wchar_t title[64];
    GetWindowTextW(hosts[0].hwnd, title, 64);
    EXPECT_STREQ(title, L"Host Window");
    // Never the foreground window.
    EXPECT_NE(GetForegroundWindow(), hosts[0].hwnd);
}

TEST_F(HostWindowTest, NoneIsTransparentWithoutChildrenAndOtherModesAreOpaque) {
    const struct {
        const char* mode;
        float left, top, right, bottom;
        RECT rect;
        BYTE alpha;
    } steps[] = {
        {"none", 0.0f, 0.0f, 0.5f, 0.5f, kMonitor, 0},                    // "none" ignores the area
        {"docked", 0.0f, 0.0f, 0.5f, 0.25f, {0, 0, 960, 270}, 255},       // the area of the monitor
        {"none", 0.0f, 0.0f, 0.5f, 0.25f, kMonitor, 0},                   // back over the whole monitor
        {"lens", 0.25f, 0.5f, 0.75f, 1.0f, {480, 540, 1440, 1080}, 255},  // offset from the corner
        {"none", 0.25f, 0.5f, 0.75f, 1.0f, kMonitor, 0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.mode);
        ASSERT_TRUE(ApplySettings(SettingsDocument(one(step.mode, step.left, step.top, step.right, step.bottom)), [&] {
            return hostIs(step.rect, step.alpha);
        })) << (HostWindows().empty() ? RECT{} : HostWindows()[0].rect);
        const auto host = HostWindows().at(0);
        EXPECT_EQ(host.layeredFlags & LWA_ALPHA, static_cast<DWORD>(LWA_ALPHA));
        if (step.alpha == 0) {
            EXPECT_EQ(host.children, 0u) << "mode none has no magnifier windows";
        }
    }
}

TEST_F(HostWindowTest, DockedWithTheFirstChildOffTheCornerLogsAndChangesNothing) {
    const struct {
        float childLeft, childTop;
        const char* logged;
    } cases[] = {
        {0.1f, 0.0f, "was 0.1 0"},
        {0.0f, 0.2f, "was 0 0.2"},
    };
    ASSERT_TRUE(ApplySettings(SettingsDocument(one("none", 0, 0, 1, 1)), [] { return hostIs(kMonitor, 0); }));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged);
        auto entries = one("docked", 0.0f, 0.0f, 0.5f, 0.5f);
        entries[0].childLeft = c.childLeft;
        entries[0].childTop = c.childTop;
        ASSERT_TRUE(ApplySettingsAndLog(
            SettingsDocument(entries), std::string("[error] Failed to create docked mode: Expected first magnification "
                                                   "window top and left to be 0, ") +
                                           c.logged));
        // Neither the geometry nor the layered alpha changed.
        EXPECT_TRUE(hostIs(kMonitor, 0));
    }
}

TEST_F(HostWindowTest, UnknownModeIsLoggedAndKeepsTheLayout) {
    const RECT docked{0, 0, 960, 540};
    ASSERT_TRUE(ApplySettings(SettingsDocument(one("docked", 0, 0, 0.5f, 0.5f)), [&] { return hostIs(docked, 255); }));
    ASSERT_TRUE(ApplySettingsAndLog(SettingsDocument(one("zoom", 0, 0, 1, 1)),
                                    "[warning] Unknown magnifier mode: zoom at kivo.windows.0.mode"));
    EXPECT_TRUE(hostIs(docked, 255));
}

TEST_F(HostWindowTest, LensFollowsThePointerCentredAndKeptOnTheMonitor) {
    PointerSurface surface;
    // A lens of 480 x 270: a quarter of the monitor's width and height. It starts at its
    // configured place, but Wine may report the pointer's own position to the hook at any time,
    // and the lens then goes there: only its size is known before the moves below.
    ASSERT_TRUE(ApplySettings(SettingsDocument(one("lens", 0, 0, 0.25f, 0.25f)), [] {
        const auto hosts = HostWindows();
        return hosts.size() == 1 && hosts[0].rect.right - hosts[0].rect.left == 480 &&
               hosts[0].rect.bottom - hosts[0].rect.top == 270;
    }));
    const struct {
        POINT pointer;
        POINT origin;
    } moves[] = {
        {{1000, 500}, {760, 365}},    // centred on the pointer
        {{100, 50}, {0, 0}},          // held at the left and top edges
        {{1900, 1070}, {1440, 810}},  // held at the right and bottom edges
        {{240, 945}, {0, 810}},       // exactly at the left and bottom edges
    };
    for (const auto& m : moves) {
        SCOPED_TRACE(testing::Message() << "pointer " << m.pointer);
        const RECT expected{m.origin.x, m.origin.y, m.origin.x + 480, m.origin.y + 270};
        EXPECT_TRUE(MovePointerAndWait(m.pointer.x, m.pointer.y, [&] { return hostIs(expected, 255); }))
            << HostWindows().at(0).rect;
    }
}

TEST_F(HostWindowTest, ResizingLensTakesTheTrackedSizeAndAMouseMoveRestoresIt) {
    PointerSurface surface;
    // The lens's size follows the zoom of its magnifier, which the settings give 2.0.
    ASSERT_TRUE(ApplySettings(SettingsDocument(one("resizing-lens", 0, 0, 0.25f, 0.25f)),
                              [] { return FirstMagnifierLevel(HostWindows().at(0).hwnd) == 2.0f; }));
    // The lens has taken this move before the rectangle comes: no late move can undo it.
    ASSERT_TRUE(MovePointerAndWait(1000, 500, [] {
        return hostIs({760, 365, 1240, 635}, 255);
    })) << HostWindows().at(0).rect;
    // 100 x 40 around (450, 320) at level 2.0: (100 x 2 + 10) by (40 x 2 + 10), centred there.
    Kivo().KIVOSetTrackingRectangle(400, 300, 500, 340, false, "focus");
    EXPECT_TRUE(WaitUntil([] { return hostIs({345, 275, 555, 365}, 255); })) << HostWindows().at(0).rect;
    // The next mouse move brings back the configured 480 x 270, centred on the pointer.
    EXPECT_TRUE(MovePointerAndWait(1000, 600, [] {
        return hostIs({760, 465, 1240, 735}, 255);
    })) << HostWindows().at(0).rect;
}

TEST_F(HostWindowTest, LensFollowsThePointerAgainAfterTheSettingsPlacedIt) {
    PointerSurface surface;
    const auto followsTo = [](POINT pointer, const RECT& expected) {
        return MovePointerAndWait(pointer.x, pointer.y, [&] { return hostIs(expected, 255); });
    };
    ASSERT_TRUE(
        ApplySettings(SettingsDocument(one("lens", 0, 0, 0.25f, 0.25f)), [] { return !HostWindows().empty(); }));
    ASSERT_TRUE(followsTo({1000, 500}, {760, 365, 1240, 635})) << HostWindows().at(0).rect;
    // A new size puts the lens at its configured place; a report of the same point as before
    // (a rectangle centred there) brings it back around that point. (Wine may also report the
    // pointer's own position to the hook after the update, which puts it there as well: only
    // the new size is waited for.)
    ASSERT_TRUE(ApplySettings(SettingsDocument(one("lens", 0, 0, 0.3f, 0.3f)), [] {
        const auto hosts = HostWindows();
        return hosts.size() == 1 && hosts[0].rect.right - hosts[0].rect.left == 576;
    }));
    Kivo().KIVOSetTrackingRectangle(990, 490, 1010, 510, false, "focus");
    EXPECT_TRUE(WaitUntil([] { return hostIs({712, 338, 1288, 662}, 255); })) << HostWindows().at(0).rect;
}

TEST_F(HostWindowTest, AMagnifierThatCannotBeCreatedLeavesTheLibraryWorking) {
    PointerSurface surface;
    ASSERT_NE(Mag().FailNextControlCreations, nullptr);
    const std::string lens = SettingsDocument(one("lens", 0, 0, 0.25f, 0.25f));
    ASSERT_TRUE(Mag().FailNextControlCreations(1));
    ASSERT_TRUE(ApplySettingsAndLog(lens, "Child window creation failed"));
    // The host window is still served by its thread: the next update builds the lens, which
    // then follows the pointer, and the library stops (the fixture's KIVOTerminate).
    ASSERT_TRUE(ApplySettings(lens, [] {
        const auto hosts = HostWindows();
        return hosts.size() == 1 && hosts[0].children == 1;
    }));
    EXPECT_TRUE(MovePointerAndWait(1100, 600, [] {
        return hostIs({860, 465, 1340, 735}, 255);
    })) << HostWindows().at(0).rect;
}

TEST_F(HostWindowTest, ChangingWhetherTheSystemCursorShowsRebuildsTheMagnifiers) {
    const auto docked = one("docked", 0, 0, 0.5f, 0.5f);
    const auto cursorShown = [] {
        BOOL shown = FALSE;
        return Mag().IsSystemCursorShown(&shown) && shown;
    };
    ASSERT_TRUE(ApplySettings(SettingsDocument(docked, true), [] { return MagnifierControls().size() == 1; }));
    ASSERT_TRUE(cursorShown());
    for (const bool show : {false, true}) {
        SCOPED_TRACE(show);
        const HWND before = MagnifierControls().at(0);
        // A new control, at the configured level, with the cursor set as asked.
        EXPECT_TRUE(ApplySettings(SettingsDocument(docked, show), [&] {
            const auto controls = MagnifierControls();
            return controls.size() == 1 && controls[0] != before && !IsWindow(before) && LevelOf(controls[0]) == 2.0f &&
                   cursorShown() == show;
        }));
    }
}

TEST_F(HostWindowTest, MagnificationRefusedAtStartIsAskedForAgainByEachUpdate) {
    terminate();
    const std::string refused = "MagInitialize failed with 5";
    const std::size_t before = LogCount(refused);
    ASSERT_TRUE(Mag().FailNextInitialize(2, ERROR_ACCESS_DENIED));
    ASSERT_TRUE(start());
    ASSERT_TRUE(WaitForLog(refused, before + 1));
    // The first update asks again and is refused, which it logs; the next is granted and builds
    // the lens.
    const std::string lens = SettingsDocument(one("lens", 0, 0, 0.25f, 0.25f));
    ASSERT_TRUE(ApplySettingsAndLog(lens, refused));
    EXPECT_TRUE(ApplySettings(lens, [] {
        const auto hosts = HostWindows();
        return hosts.size() == 1 && hosts[0].children == 1 && FirstMagnifierLevel(hosts[0].hwnd) == 2.0f;
    }));
}

TEST_F(HostWindowTest, AZoomLevelThePlatformRefusedIsTriedAgainByTheSameSettings) {
    auto docked = one("docked", 0, 0, 0.5f, 0.5f);
    ASSERT_TRUE(ApplySettings(SettingsDocument(docked), [] {
        const auto hosts = HostWindows();
        return hosts.size() == 1 && FirstMagnifierLevel(hosts[0].hwnd) == 2.0f;
    }));
    docked[0].level = 3.0f;
    const std::string three = SettingsDocument(docked);
    ASSERT_TRUE(Mag().FailNextTransforms(1));
    ASSERT_TRUE(ApplySettingsAndLog(three, "MagSetWindowTransform on"));
    EXPECT_EQ(FirstMagnifierLevel(HostWindows().at(0).hwnd), 2.0f);
    EXPECT_TRUE(ApplySettings(three, [] { return FirstMagnifierLevel(HostWindows().at(0).hwnd) == 3.0f; }))
        << FirstMagnifierLevel(HostWindows().at(0).hwnd);
}

}  // namespace host_window_test
