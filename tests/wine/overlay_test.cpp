// The overlay as a host sees it: kivo.dll loaded with LoadLibrary, settings applied through
// files, the pointer moved, and the pixels of the overlay window read back from its own device
// context. Wine has no desktop composition: what the overlay clears to transparent reads as
// black there, so the tests look at the pixels that are drawn.
#include <windows.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "desk.h"
#include "kivo_library.h"
#include "kivo_session.h"
#include "overlay_pixels.h"
#include "settings_documents.h"

namespace overlay_test {

namespace fs = std::filesystem;
using nlohmann::json;

json style(bool enabled, json color = {255, 0, 0}, double thickness = 2.0, double margin = 2.9,
           const char* lineStyle = "solid") {
    return json{{"enabled", enabled},
                {"color", color},
                {"thickness", thickness},
                {"margin", margin},
                {"line-style", lineStyle}};
}

json crosshair(bool enable, uint32_t color = 0xFF00FF00u, double width = 2.0, bool centre = false) {
    return json{{"color", color},     {"width", width},   {"center-radius", 10},
                {"min-distance", 10}, {"enable", enable}, {"enable-center-radius", centre}};
}

json highlighter(bool enabled, json focus = style(false)) {
    return json{{"enabled", enabled},
                {"focus", focus},
                {"navigator", style(false)},
                {"browseMode", style(false)},
                {"focusNavigator", style(false)}};
}

// Settings without host windows: only the overlay shows.
std::string settings(const json& crosshairSection, const json& highlighterSection) {
    return json{{"kivo",
                 {{"engine", "multiwindow"},
                  {"show-system-cursor", true},
                  {"windows", json::array()},
                  {"crosshair", crosshairSection},
                  {"highlighter-plus", highlighterSection}}}}
        .dump(2);
}

// The other three highlighters, each on its own with a colour, a line style and a rectangle
// of its own: a setter that reached another highlighter's rectangle leaves this one around
// (0, 0), where nothing is looked at.
struct HighlighterCase {
    const char* key;
    KIVOSetRectFn KivoLibrary::*kivoSetter;
    KIVOSetRectFn KivoLibrary::*singleSetter;
    const char* lineStyle;
    RECT rect;
    int r, g, b;
};
const HighlighterCase kHighlighters[] = {
    // One row per case, laid out by hand.
    // clang-format off
    {"navigator", &KivoLibrary::KIVOSetHighlighterNavigator, &KivoLibrary::OverlaySingleSetHighlighterNavigator,
     "solid", {300, 400, 700, 600}, 0, 255, 0},
    {"browseMode", &KivoLibrary::KIVOSetHighlighterBrowseMode, &KivoLibrary::OverlaySingleSetHighlighterBrowseMode,
     "dashed", {800, 200, 1200, 500}, 0, 0, 255},
    {"focusNavigator", &KivoLibrary::KIVOSetHighlighterFocusNavigator,
     &KivoLibrary::OverlaySingleSetHighlighterFocusNavigator, "dotted", {1300, 600, 1700, 900}, 255, 255, 0},
    // clang-format on
};

// Only `c`'s highlighter enabled, 4 wide with margin 2.
std::string onlyHighlighter(const HighlighterCase& c) {
    json h = highlighter(true);
    h[c.key] = style(true, {c.r, c.g, c.b}, 4.0, 2.0, c.lineStyle);
    return settings(crosshair(false), h);
}

// Somewhere on each of the outline's four sides (rect grown by the margin of 2; a 4 wide stroke
// covers 2 pixels either side of each edge) there is a pixel of the colour, and none inside.
bool outlined(const HighlighterCase& c) {
    const RECT o{c.rect.left - 2, c.rect.top - 2, c.rect.right + 2, c.rect.bottom + 2};
    const auto along = [&](auto at) {
        for (int i = 0; i < 60; ++i) {
            if (at(i)) return true;
        }
        return false;
    };
    const int midX = (o.left + o.right) / 2, midY = (o.top + o.bottom) / 2;
    const auto colour = [&](int x, int y) { return ColourNear(OverlayPixel(x, y), c.r, c.g, c.b); };
    return along([&](int i) { return colour(midX + i, o.top - 1); }) &&
           along([&](int i) { return colour(midX + i, o.bottom); }) &&
           along([&](int i) { return colour(o.left - 1, midY + i); }) &&
           along([&](int i) { return colour(o.right, midY + i); }) && OverlayBlack(midX, midY);
}

bool isAbove(HWND upper, HWND lower) {
    for (HWND h = GetWindow(lower, GW_HWNDPREV); h != nullptr; h = GetWindow(h, GW_HWNDPREV)) {
        if (h == upper) return true;
    }
    return false;
}

// The scene, for a failed test: where the pointer is, the overlay window, the windows above it
// (Wine draws nothing where the overlay is covered) and where row 100 and column 100 are drawn.
std::string describeScene() {
    std::string text;
    POINT cursor{};
    GetCursorPos(&cursor);
    text += fmt::format("pointer at {}, {}\n", cursor.x, cursor.y);
    const HWND overlay = OverlayWindow();
    if (overlay == nullptr) return text + "no overlay window\n";
    RECT r{};
    GetWindowRect(overlay, &r);
    text += fmt::format("overlay [{}, {}, {}, {}] visible {} ex-style {:#x}\n", r.left, r.top, r.right, r.bottom,
                        IsWindowVisible(overlay) != 0, GetWindowLongW(overlay, GWL_EXSTYLE));
    for (HWND h = GetWindow(overlay, GW_HWNDPREV); h != nullptr; h = GetWindow(h, GW_HWNDPREV)) {
        if (!IsWindowVisible(h)) continue;
        char name[128] = {};
        GetClassNameA(h, name, sizeof(name));
        DWORD pid = 0;
        GetWindowThreadProcessId(h, &pid);
        GetWindowRect(h, &r);
        text += fmt::format("above it: {} [{}, {}, {}, {}] process {}{}\n", name, r.left, r.top, r.right, r.bottom, pid,
                            pid == GetCurrentProcessId() ? " (this one)" : "");
    }
    // Runs of drawn (not black) pixels along one line.
    const auto runs = [](const char* what, int length, const std::function<COLORREF(int)>& at) {
        std::string line = fmt::format("drawn along {}:", what);
        int start = -1;
        COLORREF first = 0;
        for (int i = 0; i <= length; ++i) {
            const COLORREF c = i < length ? at(i) : 0;
            const bool drawn = c != CLR_INVALID && c != 0;
            if (drawn && start < 0) start = i, first = c;
            if (!drawn && start >= 0) {
                line += fmt::format(" {}..{} ({:06x})", start, i - 1, first);
                start = -1;
            }
        }
        return line + "\n";
    };
    text += runs("row 100", 1920, [](int x) { return OverlayPixel(x, 100); });
    text += runs("column 100", 1080, [](int y) { return OverlayPixel(100, y); });
    return text;
}

class OverlayTest : public OneSessionPerTest {
protected:
    void TearDown() override {
        if (HasFailure()) std::printf("%s", describeScene().c_str());
        OneSessionPerTest::TearDown();
    }
};

TEST_F(OverlayTest, CrosshairCrossesAtThePointerAndFollowsIt) {
    MovePointer(400, 300);
    // A line 2 wide centred on x = 400 covers the pixel columns 399 and 400.
    ASSERT_TRUE(ApplySettings(
        settings(crosshair(true), highlighter(false)),
        [] {
            return OverlayGreen(399, 100) && OverlayGreen(400, 100) && OverlayGreen(100, 299) && OverlayGreen(100, 300);
        },
        kDrawn));
    EXPECT_TRUE(WaitUntil(
        [] {
            return OverlayGreen(400, 1000) && OverlayGreen(1800, 300) && OverlayBlack(401, 100) &&
                   OverlayBlack(398, 100) && OverlayBlack(100, 301) && OverlayBlack(700, 100);
        },
        kDrawn));

    EXPECT_TRUE(MovePointerAndWait(
        700, 500,
        [] {
            return OverlayGreen(700, 100) && OverlayGreen(100, 500) && OverlayBlack(400, 100) && OverlayBlack(100, 300);
        },
        kDrawn));
}

TEST_F(OverlayTest, AnUnchangedCrosshairIsDrawnAgainAfterTheSystemErasedTheWindow) {
    MovePointer(400, 300);
    ASSERT_TRUE(ApplySettings(
        settings(crosshair(true), highlighter(false)), [] { return OverlayGreen(400, 100) && OverlayGreen(100, 300); },
        kDrawn));
    // As when another window moved over it, the display changed or the session was unlocked:
    // the system erases and repaints the window while nothing in the scene changes.
    ASSERT_TRUE(RedrawWindow(OverlayWindow(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW));
    EXPECT_TRUE(
        WaitUntil([] { return OverlayGreen(400, 100) && OverlayGreen(100, 300) && OverlayBlack(700, 100); }, kDrawn));
}

TEST_F(OverlayTest, AnOverlayThatDrawsNothingIsErasedWhenTheSystemRepaintsIt) {
    // Shown, and its first paint done: nothing is due to paint it until the test asks.
    ASSERT_TRUE(ApplySettings(settings(crosshair(false), highlighter(false)), [] {
        const HWND overlay = OverlayWindow();
        return overlay != nullptr && IsWindowVisible(overlay) && !GetUpdateRect(overlay, nullptr, FALSE);
    }));
    // What a new window's surface can hold: memory that an earlier window drew on.
    const HWND overlay = OverlayWindow();
    const HDC dc = GetDC(overlay);
    const RECT leftover{100, 100, 200, 200};
    const HBRUSH brush = CreateSolidBrush(RGB(255, 0, 0));
    FillRect(dc, &leftover, brush);
    DeleteObject(brush);
    ReleaseDC(overlay, dc);
    // On the screen once Wine has copied the window's surface there.
    ASSERT_TRUE(WaitUntil([] { return OverlayRed(150, 150); }, kDrawn));
    ASSERT_TRUE(RedrawWindow(overlay, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW));
    EXPECT_TRUE(WaitUntil([] { return OverlayBlack(150, 150); }, kDrawn));
}

TEST_F(OverlayTest, CentreRadiusLeavesAGapAroundThePointer) {
    MovePointer(100, 100);
    ASSERT_TRUE(ApplySettings(
        settings(crosshair(true, 0xFF00FF00u, 2.0, true), highlighter(false)),
        [] { return OverlayGreen(100, 89) && OverlayGreen(100, 110); }, kDrawn));
    // The vertical segments end at y = 90 and start again at 110; the horizontal ones end at
    // x = 90 and start at 110.
    EXPECT_TRUE(WaitUntil(
        [] {
            return OverlayGreen(100, 0) && OverlayGreen(100, 89) && OverlayBlack(100, 90) && OverlayBlack(100, 100) &&
                   OverlayBlack(100, 109) && OverlayGreen(100, 110) && OverlayGreen(89, 100) && OverlayBlack(90, 100) &&
                   OverlayBlack(109, 100) && OverlayGreen(110, 100) && OverlayGreen(1900, 100);
        },
        kDrawn));
}

TEST_F(OverlayTest, HalfTransparentColour) {
    MovePointer(500, 500);
    // 0x80FF0000: red at alpha 128. Premultiplied, and without composition to blend it with
    // what lies below, the drawn pixel holds half the red.
    ASSERT_TRUE(ApplySettings(
        settings(crosshair(true, 2164195328u, 4.0), highlighter(false)),
        [] { return OverlayPixel(500, 100) != CLR_INVALID && GetRValue(OverlayPixel(500, 100)) > 60; }, kDrawn));
    EXPECT_TRUE(WaitUntil(
        [] { return ColourNear(OverlayPixel(500, 100), 128, 0, 0) && ColourNear(OverlayPixel(100, 500), 128, 0, 0); },
        kDrawn))
        << std::hex << OverlayPixel(500, 100) << " " << OverlayPixel(100, 500);
}

TEST_F(OverlayTest, FocusHighlighterIsDrawnOutsideTheRectangleByTheTruncatedMargin) {
    Kivo().KIVOSetHighlighterFocus(200, 200, 400, 300);
    // Margin 2.9 makes the outline 198, 198, 402, 302; a stroke 2 wide covers one pixel on
    // either side of each edge.
    ASSERT_TRUE(ApplySettings(
        settings(crosshair(false), highlighter(true, style(true))),
        [] { return OverlayRed(197, 250) && OverlayRed(198, 250); }, kDrawn));
    EXPECT_TRUE(WaitUntil(
        [] {
            return OverlayBlack(196, 250) && OverlayBlack(199, 250) && OverlayRed(300, 197) && OverlayRed(300, 198) &&
                   OverlayBlack(300, 199) && OverlayRed(401, 250) && OverlayRed(402, 250) && OverlayBlack(403, 250) &&
                   OverlayRed(300, 302) && OverlayBlack(300, 303) && OverlayBlack(300, 250);
        },
        kDrawn));

    // -1, -1, -1, -1 removes it at the next frame; -1, -1, -1, 0 is a rectangle again.
    Kivo().KIVOSetHighlighterFocus(-1, -1, -1, -1);
    EXPECT_TRUE(
        WaitUntil([] { return OverlayBlack(197, 250) && OverlayBlack(198, 250) && OverlayBlack(300, 198); }, kDrawn));
    Kivo().KIVOSetHighlighterFocus(-1, -1, -1, 0);
    EXPECT_TRUE(WaitUntil([] { return OverlayRed(1, 0); }, kDrawn));  // its right edge, at x = 1
    Kivo().KIVOSetHighlighterFocus(600, 600, 700, 650);
    EXPECT_TRUE(WaitUntil([] { return OverlayRed(597, 620) && OverlayBlack(1, 0); }, kDrawn));
}

TEST_F(OverlayTest, BadSettingsAreLoggedAndDrawingGoesOn) {
    Kivo().KIVOSetHighlighterFocus(200, 200, 400, 300);
    ASSERT_TRUE(ApplySettings(
        settings(crosshair(false), highlighter(true, style(true))), [] { return OverlayRed(198, 250); }, kDrawn));

    const struct {
        json focus;
        std::string logged;
    } cases[] = {
        {style(true, {255, 0}),
         "Failed to apply config: [json.exception.out_of_range.401] array index 2 is out of range"},
        {[] {
             json focus = style(true, {0, 0, 255});
             focus["enabled"] = 1;  // a number where a boolean belongs
             return focus;
         }(),
         "Failed to apply config: [json.exception.type_error.302] type must be boolean, but is number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged);
        ASSERT_TRUE(ApplySettingsAndLog(settings(crosshair(false), highlighter(true, c.focus)), c.logged));
        // The focus outline stays as the last good settings drew it.
        EXPECT_TRUE(OverlayRed(198, 250));
    }
    // Thickness and margin beyond any screen, negative or infinite, are clamped: still drawn.
    ASSERT_TRUE(ApplySettings(
        settings(crosshair(false), highlighter(true, style(true, {0, 0, 255}, -5.0, 1e300))),
        [] { return !OverlayRed(198, 250); }, kDrawn));
    ASSERT_TRUE(ApplySettings(
        settings(crosshair(false), highlighter(true, style(true, {0, 0, 255}, 1e9, -2.0))),
        [] { return ColourNear(OverlayPixel(300, 250), 0, 0, 255); }, kDrawn));
}

TEST_F(OverlayTest, TheOverlayStaysAboveTheMagnifierWindows) {
    // A magnifier window over the whole display keeps itself topmost, below the overlay: the
    // crosshair shows over the magnified view (Wine draws nothing where the overlay is covered).
    json doc = json::parse(Settings("per-screen"));
    doc["kivo"]["crosshair"] = crosshair(true);
    MovePointer(400, 300);
    ASSERT_TRUE(ApplySettings(
        doc.dump(), [] { return HostWindows().size() == 1 && OverlayGreen(400, 100); }, kDrawn));
    const HWND host = HostWindows().front().hwnd;
    EXPECT_TRUE(isAbove(OverlayWindow(), host));

    EXPECT_TRUE(MovePointerAndWait(
        700, 500, [] { return OverlayGreen(700, 100) && OverlayGreen(100, 500); }, kDrawn));
    EXPECT_TRUE(isAbove(OverlayWindow(), host));
}

TEST_F(OverlayTest, ASettingsUpdateThatKeepsTheCrosshairLeavesItDrawn) {
    // Drawn first over no magnifier window; then windows of the library come up above it (a
    // magnifier window, full-screen magnification's, a magnifier window again) while the
    // crosshair's settings and the pointer stay as they were. The overlay goes back on top each
    // time, and what it drew while covered must not stay lost.
    MovePointer(400, 300);
    const auto crossesAtPointer = [] {
        return OverlayGreen(400, 100) && OverlayGreen(100, 300) && OverlayGreen(400, 700);
    };
    ASSERT_TRUE(ApplySettings(settings(crosshair(true), highlighter(false)), crossesAtPointer, kDrawn));
    for (const char* engine : {"multiwindow", "fullscreen", "multiwindow"}) {
        SCOPED_TRACE(engine);
        json doc = json::parse(Settings("per-screen", 1, engine));
        doc["kivo"]["crosshair"] = crosshair(true);
        const bool fullscreen = std::string(engine) == "fullscreen";
        ASSERT_TRUE(ApplySettings(
            doc.dump(), [&] { return HostWindows().empty() == fullscreen; }, kDrawn));
        EXPECT_TRUE(WaitUntil(crossesAtPointer, kDrawn));
    }
}

TEST_F(OverlayTest, TerminateRemovesTheOverlay) {
    ASSERT_TRUE(WaitUntil([] { return OverlayWindow() != nullptr; }, kDrawn));
    terminate();
    EXPECT_EQ(OverlayWindow(), nullptr);
}

TEST_F(OverlayTest, EachHighlighterSetterDrawsItsOwnHighlighter) {
    for (const auto& c : kHighlighters) {
        SCOPED_TRACE(c.key);
        (Kivo().*c.kivoSetter)(c.rect.left, c.rect.top, c.rect.right, c.rect.bottom);
        EXPECT_TRUE(ApplySettings(
            onlyHighlighter(c), [&] { return outlined(c); }, kDrawn));
    }
}

TEST_F(OverlayTest, AnEnabledHighlighterWhoseRectangleWasNeverSetIsDrawnAroundTheOrigin) {
    // Margin 2.9 around (0, 0, 0, 0) is (-2, -2, 2, 2); its right and bottom edges, 2 wide,
    // cover the pixels 1 and 2.
    ASSERT_TRUE(ApplySettings(
        settings(crosshair(false), highlighter(true, style(true))),
        [] { return OverlayRed(1, 0) && OverlayRed(2, 1) && OverlayRed(0, 2); }, kDrawn));
    EXPECT_TRUE(WaitUntil([] { return OverlayBlack(4, 4) && OverlayBlack(300, 300); }, kDrawn));
}

// The overlay-only family, without magnification.

// Logging as the other suites have it; each test sets the overlay up and ends with it ended.
class OverlaySingleTest : public KivoSession {
protected:
    void TearDown() override {
        RunWithDeadline("OverlaySingleTerminate", [] { Kivo().OverlaySingleTerminate(); });
    }

    static std::string write(const std::string& name, const std::string& content) {
        const fs::path file = dir / name;
        WriteFile(file, content);
        return file.string();
    }
};

// A plain window of this thread that records the clicks it gets.
class Target {
public:
    Target() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"kivo-test-click-target";
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        RegisterClassW(&wc);
        hwnd = CreateWindowExW(0, wc.lpszClassName, L"target", WS_POPUP | WS_VISIBLE, 100, 100, 500, 300, nullptr,
                               nullptr, wc.hInstance, nullptr);
        clicks = 0;
    }
    ~Target() {
        DestroyWindow(hwnd);
        UnregisterClassW(L"kivo-test-click-target", GetModuleHandleW(nullptr));
    }
    HWND hwnd;
    static inline int clicks = 0;

private:
    static LRESULT CALLBACK proc(HWND h, UINT m, WPARAM w, LPARAM l) {
        if (m == WM_LBUTTONDOWN) ++clicks;
        return DefWindowProcW(h, m, w, l);
    }
};

void click(LONG x, LONG y) {
    SetCursorPos(x, y);
    INPUT inputs[2]{};
    inputs[0].type = inputs[1].type = INPUT_MOUSE;
    inputs[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    inputs[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    SendInput(2, inputs, sizeof(INPUT));
}

TEST_F(OverlaySingleTest, FiveRunsInOneProcessEachStartingWithTheHighlightersDisabled) {
    const std::string path = write("focus.json", settings(crosshair(false), highlighter(true, style(true))));
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(run);
        Kivo().OverlaySingleSetup();
        ASSERT_TRUE(WaitUntil([] { return OverlayWindow() != nullptr && IsWindowVisible(OverlayWindow()); }, kDrawn));
        Kivo().OverlaySingleSetHighlighterFocus(200, 200, 400, 300);
        // The previous run's settings do not carry over: nothing is drawn for a while...
        EXPECT_FALSE(WaitUntil([] { return OverlayRed(198, 250); }, std::chrono::milliseconds(500)));
        // ... until they are applied again, on this thread.
        Kivo().OverlaySingleConfigUpdate(path.c_str());
        EXPECT_TRUE(
            WaitUntil([] { return OverlayRed(197, 250) && OverlayRed(198, 250) && OverlayRed(402, 250); }, kDrawn));
        RunWithDeadline("OverlaySingleTerminate", [] { Kivo().OverlaySingleTerminate(); });
        EXPECT_EQ(OverlayWindow(), nullptr);
    }
    // After the terminate the setters and updates reach nothing.
    Kivo().OverlaySingleSetHighlighterFocus(1, 2, 3, 4);
    Kivo().OverlaySingleConfigUpdate(path.c_str());
    EXPECT_EQ(OverlayWindow(), nullptr);
}

TEST_F(OverlaySingleTest, EachHighlighterSetterDrawsItsOwnHighlighter) {
    Kivo().OverlaySingleSetup();
    for (const auto& c : kHighlighters) {
        SCOPED_TRACE(c.key);
        (Kivo().*c.singleSetter)(c.rect.left, c.rect.top, c.rect.right, c.rect.bottom);
        Kivo().OverlaySingleConfigUpdate(write(std::string(c.key) + ".json", onlyHighlighter(c)).c_str());
        EXPECT_TRUE(WaitUntil([&] { return outlined(c); }, kDrawn));
    }
}

TEST_F(OverlaySingleTest, ClicksPassThroughAndTheOverlayTakesNoFocus) {
    Target target;
    SetForegroundWindow(target.hwnd);
    ASSERT_TRUE(WaitUntil([&] { return GetForegroundWindow() == target.hwnd; }, kDrawn));

    Kivo().OverlaySingleSetup();
    Kivo().OverlaySingleSetHighlighterFocus(200, 200, 400, 300);
    const std::string path = write("click.json", settings(crosshair(false), highlighter(true, style(true))));
    Kivo().OverlaySingleConfigUpdate(path.c_str());
    ASSERT_TRUE(WaitUntil([] { return OverlayRed(198, 250); }, kDrawn));
    HWND overlay = OverlayWindow();
    EXPECT_EQ(GetForegroundWindow(), target.hwnd);

    // Over the whole virtual screen, above the target, and transparent to the pointer.
    RECT r{};
    GetWindowRect(overlay, &r);
    EXPECT_EQ(r, (RECT{0, 0, GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)}));
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(overlay, GWL_EXSTYLE)) &
                  (WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_TOPMOST | WS_EX_TOOLWINDOW),
              static_cast<DWORD>(WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_TOPMOST));
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(overlay, GWL_STYLE)) & (WS_POPUP | WS_VISIBLE | WS_CAPTION),
              static_cast<DWORD>(WS_POPUP | WS_VISIBLE));
    EXPECT_TRUE(isAbove(overlay, target.hwnd));
    EXPECT_EQ(WindowFromPoint(POINT{300, 250}), target.hwnd);

    click(300, 250);
    EXPECT_TRUE(WaitUntil([] { return Target::clicks == 1; }, kDrawn));
    EXPECT_EQ(GetForegroundWindow(), target.hwnd);
}

TEST_F(OverlaySingleTest, ADisplayChangeRecreatesTheOverlay) {
    Kivo().OverlaySingleSetup();
    Kivo().OverlaySingleSetHighlighterFocus(200, 200, 400, 300);
    const std::string path = write("display.json", settings(crosshair(false), highlighter(true, style(true))));
    Kivo().OverlaySingleConfigUpdate(path.c_str());
    ASSERT_TRUE(WaitUntil([] { return OverlayRed(198, 250); }, kDrawn));

    // Setting the current mode again is a display change for every top-level window.
    ASSERT_TRUE(AnnounceDisplayChange());
    ASSERT_TRUE(WaitForLog("[info] Recreating overlay", 1, kDrawn));

    // Drawing goes on with the new render target.
    Kivo().OverlaySingleSetHighlighterFocus(600, 600, 700, 650);
    EXPECT_TRUE(WaitUntil([] { return OverlayRed(598, 620) && OverlayBlack(198, 250); }, kDrawn));
    EXPECT_EQ(ReadFile(log).find("Failed to recreate render target"), std::string::npos);
}

}  // namespace overlay_test
