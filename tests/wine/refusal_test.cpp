// The library on a system that says no, through the stand-in's switches: magnification refused,
// no "Magnifier" class, no UIAccess for the input transform. What the system refuses is lost;
// the overlay, the exports and the library's shutdown are not.
#include <windows.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "desk.h"
#include "kivo_library.h"
#include "kivo_session.h"
#include "overlay_pixels.h"
#include "settings_documents.h"
#include "stand_in.h"

namespace refusal_test {

using nlohmann::json;

// The focus highlighter's rectangle, outlined in red 4 wide with a margin of 2: its sides cover
// rows 396-399 and 600-603, columns 296-299 and 700-703.
constexpr RECT kFocus{300, 400, 700, 600};

// A magnifier over the whole display at 2x in `engine`, a green crosshair 2 wide and the focus
// highlighter.
std::string settings(const std::string& engine) {
    json s = WholeDisplaySettings("per-screen", 2.0, engine);
    auto& kivo = s["kivo"];
    kivo["crosshair"]["enable"] = true;
    kivo["crosshair"]["color"] = 0xFF00FF00u;
    kivo["crosshair"]["width"] = 2.0;
    kivo["highlighter-plus"]["enabled"] = true;
    auto& focus = kivo["highlighter-plus"]["focus"];
    focus["enabled"] = true;
    focus["color"] = {255, 0, 0};
    focus["thickness"] = 4.0;
    focus["margin"] = 2.0;
    return s.dump(2);
}

// The crosshair through the pointer at (400, 300) and the focus highlighter, both whole.
bool overlayDrawn() {
    return OverlayGreen(399, 100) && OverlayGreen(400, 1000) && OverlayGreen(100, 300) && OverlayGreen(1800, 299) &&
           OverlayRed(500, 397) && OverlayRed(500, 601) && OverlayRed(297, 500) && OverlayRed(701, 500);
}

// Every export of the library, each under the support's generous deadline: none may wait for
// what was refused.
void callEveryExport() {
    KivoLibrary& k = Kivo();
    const std::string file = WriteSettingsFile(settings("multiwindow"));
    MAGCOLOREFFECT identity{};
    for (int i = 0; i < 5; ++i) identity.transform[i][i] = 1.0f;
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"KIVOHello", [&] { k.KIVOHello(); }},
        {"KIVOIncreaseMagnification", [&] { k.KIVOIncreaseMagnification(); }},
        {"KIVODecreaseMagnification", [&] { k.KIVODecreaseMagnification(); }},
        {"KIVOSetColorScheme", [&] { k.KIVOSetColorScheme(&identity); }},
        {"KIVOSwitchMagnificationWindow", [&] { k.KIVOSwitchMagnificationWindow(); }},
        {"KIVOResizeMagnificationWindows", [&] { k.KIVOResizeMagnificationWindows(true); }},
        {"KIVOSetTrackingRectangle", [&] { k.KIVOSetTrackingRectangle(900, 500, 950, 520, false, "caret"); }},
        {"KIVOConfigUpdate", [&] { k.KIVOConfigUpdate(file.c_str()); }},
        {"KIVOSetHighlighterNavigator", [&] { k.KIVOSetHighlighterNavigator(-1, -1, -1, -1); }},
        {"KIVOSetHighlighterBrowseMode", [&] { k.KIVOSetHighlighterBrowseMode(-1, -1, -1, -1); }},
        {"KIVOSetHighlighterFocusNavigator", [&] { k.KIVOSetHighlighterFocusNavigator(-1, -1, -1, -1); }},
    };
    for (const auto& [name, call] : calls) RunWithDeadline(name, call);
    ASSERT_TRUE(WaitForSettingsUpdate(file));
}

class Refusals : public OneSessionPerTest {
protected:
    void TearDown() override {
        OneSessionPerTest::TearDown();
        Mag().FailNextInitialize(0, 0);
        Mag().SetMagnifierClassMissing(FALSE);
        Mag().SetUIAccess(FALSE);
    }
};

TEST_F(Refusals, WhatTheSystemRefusesCostsNeitherTheOverlayNorTheExportsNorAWholeShutdown) {
    const struct {
        const char* what;
        const char* engine;
        std::function<bool()> refuse;
        const char* logged;
    } cases[] = {
        {"magnification refused", "multiwindow", [] { return Mag().FailNextInitialize(1000000, ERROR_ACCESS_DENIED); },
         "MagInitialize failed with 5"},
        {"magnification refused, full screen", "fullscreen",
         [] { return Mag().FailNextInitialize(1000000, ERROR_ACCESS_DENIED); }, "MagInitialize failed with 5"},
        {"no Magnifier class", "multiwindow", [] { return Mag().SetMagnifierClassMissing(TRUE); },
         "Child window creation failed with"},
    };
    PointerSurface surface;
    terminate();
    // Wine starts threads of its own on first use: counted once the first session has ended
    // (a thread of that session may still be on its way out then: no more than that many after).
    const std::size_t threads = LibraryThreadCount();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.refuse());
        const std::size_t refusals = LogCount(c.logged);
        const std::size_t broken = LogCount("Failed to apply config");
        ASSERT_TRUE(start());
        MovePointer(400, 300);
        Kivo().KIVOSetHighlighterFocus(kFocus.left, kFocus.top, kFocus.right, kFocus.bottom);
        ASSERT_TRUE(ApplySettings(settings(c.engine), overlayDrawn, kDrawn));
        EXPECT_GT(LogCount(c.logged), refusals);
        EXPECT_EQ(LogCount("Failed to apply config"), broken);
        // Host windows that show no picture do not cover the screen in black.
        for (const auto& host : HostWindows()) EXPECT_EQ(host.alpha, 0) << host.rect;

        callEveryExport();
        EXPECT_EQ(LogCount("Failed to apply config"), broken);
        terminate();
        EXPECT_TRUE(WaitUntil([&] { return LibraryThreadCount() <= threads; })) << DescribeThreads();
        Mag().FailNextInitialize(0, 0);
        Mag().SetMagnifierClassMissing(FALSE);
    }
}

TEST_F(Refusals, AFullscreenViewWithoutUIAccessSaysOnceThatInputWillNotFollowIt) {
    json s = json::parse(settings("fullscreen"));
    s["kivo"]["lerping-speed"] = 50;  // glides of about a second, a platform call every 10 ms
    s["kivo"]["tracking"]["track-to-mouse"] = false;
    const std::string full = s.dump(2);
    const std::string warning = "[warning] MagSetInputTransform failed with 5: the host process lacks UIAccess";
    const std::string anyFailure = "MagSetInputTransform failed";
    const std::size_t warnings = LogCount(warning), failures = LogCount(anyFailure);

    // A view centred on (960, 540) at 2x starts at (480, 270); one centred on (1200, 700) at
    // (720, 430).
    ASSERT_TRUE(ApplySettings(full, [] { return FullscreenTransform() == FullscreenView{2.0f, {480, 270}}; }));
    Mag().ClearFullscreenHistory();
    Kivo().KIVOSetTrackingRectangle(1190, 690, 1210, 710, false, "focus");
    ASSERT_TRUE(WaitUntil([] { return FullscreenTransform() == FullscreenView{2.0f, {720, 430}}; }));
    EXPECT_GT(FullscreenHistory().size(), 5u) << "not a glide";
    Kivo().KIVOSetTrackingRectangle(950, 530, 970, 550, false, "focus");
    ASSERT_TRUE(WaitUntil([] { return FullscreenTransform() == FullscreenView{2.0f, {480, 270}}; }));
    EXPECT_EQ(LogCount(warning), warnings + 1);
    EXPECT_EQ(LogCount(anyFailure), failures + 1) << "a line per step";

    // Each start of the engine asks again; with UIAccess, input follows the view.
    ASSERT_TRUE(Mag().SetUIAccess(TRUE));
    ASSERT_TRUE(ApplySettings(settings("multiwindow"), [] { return !HostWindows().empty(); }));
    ASSERT_TRUE(ApplySettings(full, [] { return FullscreenTransform() == FullscreenView{2.0f, {480, 270}}; }));
    BOOL enabled = FALSE;
    RECT source{}, destination{};
    EXPECT_TRUE(WaitUntil([&] {
        return Mag().GetInputTransform(&enabled, &source, &destination) && enabled &&
               source == RECT{480, 270, 1440, 810};
    }));
    EXPECT_EQ(LogCount(anyFailure), failures + 1);
}

}  // namespace refusal_test
