// Colour schemes, the full-screen engine and switching engines, through the exported interface
// on one 1920 x 1080 display at (0, 0): the library is loaded as a host loads it, the pointer is
// moved so its mouse hook sees it, and what it hands to the platform is read back from the test
// stand-in of magnification.dll, which also paints the full-screen picture.
// Each suite runs in a process of its own with one library session.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>

#include <nlohmann/json.hpp>

#include "desk.h"
#include "kivo_library.h"
#include "kivo_session.h"
#include "settings_documents.h"
#include "stand_in.h"

using nlohmann::json;
using Matrix = std::array<float, 25>;

namespace fullscreen_test {

Matrix toMatrix(const MAGCOLOREFFECT& effect) {
    Matrix m;
    std::memcpy(m.data(), &effect, sizeof(m));
    return m;
}

// The effect a control shows (null: the full-screen effect); all NaN when it cannot be read.
Matrix effectOf(HWND control) {
    MAGCOLOREFFECT effect{};
    const BOOL ok = control ? Mag().GetColorEffect(control, &effect) : Mag().GetFullscreenColorEffect(&effect);
    if (!ok) {
        Matrix unreadable;
        unreadable.fill(std::nanf(""));
        return unreadable;
    }
    return toMatrix(effect);
}

bool sameBits(const Matrix& a, const Matrix& b) { return std::memcmp(a.data(), b.data(), sizeof(Matrix)) == 0; }

LONG effectSets(HWND control) {
    LONG count = -1;
    Mag().GetColorEffectSetCount(control, &count);
    return count;
}

// One pixel of what a magnifier window (or the painted full-screen view) shows at screen point (x, y), read from the window's own
// surface: under Wine, without desktop composition, the library's overlay window covers the
// screen itself with black.
COLORREF shownPixel(HWND control, int x, int y) {
    POINT p{x, y};
    ScreenToClient(control, &p);
    HDC screen = GetDC(control);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = 1;
    info.bmiHeader.biHeight = 1;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, 1, 1, screen, p.x, p.y, SRCCOPY);
    GdiFlush();
    const auto pixel = *static_cast<const std::uint32_t*>(bits);
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(control, screen);
    return RGB((pixel >> 16) & 0xff, (pixel >> 8) & 0xff, pixel & 0xff);
}

// A plain white window of this process, something to magnify. Topmost: Wine maps a new window
// at the top of the X stacking order and restacks only on a change of its own z-order; the
// magnifier's windows, which assert "topmost" again and again, then move above it on screen too.
class WhitePage {
public:
    explicit WhitePage(const RECT& r) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        wc.lpszClassName = L"kivo-test-white-page";
        RegisterClassW(&wc);  // a second registration fails harmlessly
        hwnd = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE | WS_EX_TOPMOST, wc.lpszClassName, L"white page",
                               WS_POPUP, r.left, r.top, r.right - r.left, r.bottom - r.top, nullptr, nullptr,
                               wc.hInstance, nullptr);
        ShowWindow(hwnd, SW_SHOWNA);
        UpdateWindow(hwnd);
    }
    ~WhitePage() { DestroyWindow(hwnd); }
    WhitePage(const WhitePage&) = delete;
    WhitePage& operator=(const WhitePage&) = delete;

private:
    HWND hwnd;
};

// Waits end as soon as their condition holds; the deadline only stops a test that went wrong, on a
// machine that may be slow (a 32-bit Wine under emulation).
constexpr auto kDeadline = std::chrono::seconds(20);

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);

// Matrices laid out by hand: /**/ between their five rows.
// clang-format off
const Matrix kDefault{1, 0, 0, 0, 0, /**/ 0, 1, 0, 0, 0, /**/ 0, 0, 1, 0, 0, /**/ 0, 0, 0, 1, 0, /**/ 0, 0, 0, 0, 1};
const Matrix kInverted{-1, 0, 0, 0, 0, /**/ 0, -1, 0, 0, 0, /**/ 0, 0, -1, 0, 0, /**/ 0, 0, 0, 1, 0, /**/ 1, 1, 1, 0, 1};
// clang-format on

// One host window over the whole display with one magnifier over the whole host, in `engine`,
// gliding in one step.
json settings(const std::string& engine, double magnificationLevel) {
    json s = WholeDisplaySettings("per-screen", magnificationLevel, engine);
    s["kivo"]["lerping-speed"] = 100;
    return s;
}

json withScheme(json s, const std::string& scheme, json brightness = 100, json custom = json::array()) {
    auto& host = s["kivo"]["windows"][0];
    host["color-scheme"] = scheme;
    host["brightness"] = std::move(brightness);
    host["custom-color-scheme"] = std::move(custom);
    return s;
}

// The full-screen bitmap smoothing flag is applied with the last keys of an update: flipping it
// shows that the update ran whole.
bool fullscreenSmoothing() {
    BOOL on = FALSE;
    return Mag().GetFullscreenBitmapSmoothing(&on) && on;
}

// Applies full-screen settings `s` with bitmap smoothing flipped and waits until the whole update
// has run.
bool applyFullscreenWhole(json s) {
    const bool smoothing = !fullscreenSmoothing();
    s["kivo"]["bitmap-smoothing"] = smoothing;
    return ApplySettings(s, [=] { return fullscreenSmoothing() == smoothing; });
}

// The stand-in's full-screen picture is on the screen.
bool pictureShown() {
    HWND picture = nullptr;
    return Mag().GetFullscreenWindow(&picture) && picture != nullptr && IsWindowVisible(picture);
}

bool lensSmoothing(HWND control) {
    BOOL on = FALSE;
    return Mag().GetLensBitmapSmoothing(control, &on) && on;
}

// Colour schemes of a windowed magnifier at factor 1, which shows the screen as it is.
class ColourScheme : public OneSessionPerSuite {
protected:
    // Applies `s` with bitmap smoothing flipped and returns the only magnifier once the whole
    // update has run.
    HWND applyWhole(json s) {
        static bool smoothing = false;
        smoothing = !smoothing;
        s["kivo"]["bitmap-smoothing"] = smoothing;
        HWND control = nullptr;
        EXPECT_TRUE(ApplySettings(s, [&] {
            const auto all = MagnifierControls();
            if (all.size() != 1 || lensSmoothing(all[0]) != smoothing) return false;
            control = all[0];
            return true;
        }));
        return control;
    }
};

TEST_F(ColourScheme, EachSchemeAppliesItsMatrixExactly) {
    json rowsOfSix = json::array();
    for (int r = 0; r < 5; ++r) {
        rowsOfSix.push_back(json::array());
        for (int c = 0; c < 6; ++c) rowsOfSix[r].push_back(c < 5 ? 0.5 * (5 * r + c) : 99.0);
    }
    Matrix custom;
    for (std::size_t i = 0; i < 25; ++i) custom[i] = 0.5f * static_cast<float>(i);
    const struct {
        const char* name;
        int brightness;
        Matrix matrix;
    } cases[] = {
        // clang-format off
        {"inverted", 100, kInverted},
        {"gray", 100,
         {0.3f, 0.3f, 0.3f, 0, 0, /**/ 0.6f, 0.6f, 0.6f, 0, 0, /**/ 0.1f, 0.1f, 0.1f, 0, 0, /**/ 0, 0, 0, 1, 0,
          /**/ 0, 0, 0, 0, 1}},
        {"high-contrast", 100,
         {2, 0, 0, 0, 0, /**/ 0, 2, 0, 0, 0, /**/ 0, 0, 2, 0, 0, /**/ 0, 0, 0, 1, 0, /**/ -0.7f, -0.7f, -0.7f, 0, 1}},
        {"inverted-high-contrast", 100,
         {-2, 0, 0, 0, 0, /**/ 0, -2, 0, 0, 0, /**/ 0, 0, -2, 0, 0, /**/ 0, 0, 0, 1, 0, /**/ 1.7f, 1.7f, 1.7f, 0, 1}},
        {"blue-light", 100,
         {0.8f, 0, 0, 0, 0, /**/ 0, 0.5f, 0, 0, 0, /**/ 0, 0, 0, 0, 0, /**/ 0, 0, 0, 1, 0, /**/ 0, 0, 0, 0, 1}},
        {"default", 100, kDefault},
        // Gray at 120: 20 x 0.01 in single precision more on the three offsets, the weights
        // unchanged; any integer is taken.
        {"gray", 120,
         {0.3f, 0.3f, 0.3f, 0, 0, /**/ 0.6f, 0.6f, 0.6f, 0, 0, /**/ 0.1f, 0.1f, 0.1f, 0, 0, /**/ 0, 0, 0, 1, 0,
          /**/ 20 * 0.01f, 20 * 0.01f, 20 * 0.01f, 0, 1}},
        {"default", 400, {1, 0, 0, 0, 0, /**/ 0, 1, 0, 0, 0, /**/ 0, 0, 1, 0, 0, /**/ 0, 0, 0, 1, 0, /**/ 3, 3, 3, 0, 1}},
        {"inverted", -250,
         {-1, 0, 0, 0, 0, /**/ 0, -1, 0, 0, 0, /**/ 0, 0, -1, 0, 0, /**/ 0, 0, 0, 1, 0, /**/ -2.5f, -2.5f, -2.5f, 0, 1}},
        // Custom ignores brightness and reads the first five numbers of longer rows.
        // clang-format on
        {"custom", 300, custom},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " at " << c.brightness);
        const HWND control = applyWhole(withScheme(settings("multiwindow", 1.0), c.name, c.brightness, rowsOfSix));
        ASSERT_NE(control, nullptr);
        EXPECT_TRUE(sameBits(effectOf(control), c.matrix));
    }
}

TEST_F(ColourScheme, TheSameSchemeIsSetOnceAndTheHostsMatrixUntilTheNextUpdate) {
    const json inverted = withScheme(settings("multiwindow", 1.0), "inverted");
    const HWND control = applyWhole(inverted);
    ASSERT_NE(control, nullptr);
    ASSERT_TRUE(sameBits(effectOf(control), kInverted));
    const LONG sets = effectSets(control);
    ASSERT_EQ(applyWhole(inverted), control);
    EXPECT_EQ(effectSets(control), sets) << "the effect in place was set again";

    // The host's own matrix, on the magnifier under the pointer, stays until the next update.
    MAGCOLOREFFECT host{};
    for (int i = 0; i < 5; ++i) host.transform[i][i] = 0.5f;
    // The magnifier covers the display, so it is under the pointer wherever the pointer is.
    Kivo().KIVOSetColorScheme(&host);
    ASSERT_TRUE(sameBits(effectOf(control), toMatrix(host)));
    ASSERT_EQ(applyWhole(inverted), control);
    EXPECT_TRUE(sameBits(effectOf(control), kInverted));
}

TEST_F(ColourScheme, BadSchemesAreLoggedAndApplyNothing) {
    const json base = settings("multiwindow", 1.0);
    const HWND control = applyWhole(withScheme(base, "inverted"));
    ASSERT_NE(control, nullptr);
    const LONG sets = effectSets(control);
    json fourRows = json::parse("[[1,0,0,0,0],[0,1,0,0,0],[0,0,1,0,0],[0,0,0,1,0]]");
    json shortRow = json::parse("[[1,0,0,0,0],[0,1,0,0,0],[0,0,1,0],[0,0,0,1,0],[0,0,0,0,1]]");
    json text = json::parse(R"([[1,0,0,0,0],[0,1,0,0,0],[0,0,"1",0,0],[0,0,0,1,0],[0,0,0,0,1]])");
    json huge = json::parse("[[1,0,0,0,0],[0,1e39,0,0,0],[0,0,1,0,0],[0,0,0,1,0],[0,0,0,0,1]]");
    const struct {
        const char* what;
        json settings;
        const char* logged;
    } cases[] = {
        {"a capitalised name", withScheme(base, "Inverted"), "invalid unordered_map<K, T> key"},
        {"an unknown name", withScheme(base, "sepia"), "invalid unordered_map<K, T> key"},
        {"four rows", withScheme(base, "custom", 100, fourRows), "array index 4 is out of range"},
        {"a row of four", withScheme(base, "custom", 100, shortRow), "array index 4 is out of range"},
        {"a string for a number", withScheme(base, "custom", 100, text), "type must be number, but is string"},
        {"a number beyond the float range", withScheme(base, "custom", 100, huge),
         "custom-color-scheme[1][1] is not a number a colour matrix can hold"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(ApplySettingsAndLog(c.settings, c.logged));
        EXPECT_TRUE(sameBits(effectOf(control), kInverted));
        EXPECT_EQ(effectSets(control), sets);
    }
}

// One settings file serves both engines, written by hosts that know either shape of the
// custom matrix: 5 rows of 5 numbers or 25 numbers in row order.
TEST_F(ColourScheme, BothEnginesTakeEitherShapeOfTheCustomMatrix) {
    Matrix halves;
    json rows = json::array(), flat = json::array();
    for (int r = 0; r < 5; ++r) {
        rows.push_back(json::array());
        for (int c = 0; c < 5; ++c) {
            halves[5 * r + c] = 0.5f * static_cast<float>(5 * r + c);
            rows[r].push_back(0.5 * (5 * r + c));
            flat.push_back(0.5 * (5 * r + c));
        }
    }
    json shortFlat = flat;
    shortFlat.erase(24);
    json textInFlat = flat;
    textInFlat[7] = "3.5";
    const struct {
        const char* what;
        json custom;
        const char* logged;  // null: the matrix is `halves`
    } cases[] = {
        {"rows", rows, nullptr},
        {"flat", flat, nullptr},
        {"24 numbers", shortFlat, "array index 24 is out of range"},
        {"text among 25 numbers", textInFlat, "type must be number, but is string"},
    };
    for (const char* engine : {"multiwindow", "fullscreen"}) {
        SCOPED_TRACE(engine);
        const bool windowed = std::string(engine) == "multiwindow";
        const json base = settings(engine, 1.0);
        // Each case starts from "inverted", applied whole (the last keys of an update flipped).
        const auto applyInverted = [&]() -> HWND {
            if (windowed) return applyWhole(withScheme(base, "inverted"));
            EXPECT_TRUE(applyFullscreenWhole(withScheme(base, "inverted")));
            return nullptr;
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            const HWND control = applyInverted();
            ASSERT_TRUE(sameBits(effectOf(control), kInverted));
            const json custom = withScheme(base, "custom", 100, c.custom);
            if (c.logged) {
                EXPECT_TRUE(ApplySettingsAndLog(custom, c.logged));
                EXPECT_TRUE(sameBits(effectOf(control), kInverted));
            } else {
                EXPECT_TRUE(ApplySettings(custom, [&] { return sameBits(effectOf(control), halves); }));
            }
        }
    }
}

TEST_F(ColourScheme, InvertedShowsBlackWhereTheScreenIsWhite) {
    const WhitePage page({200, 200, 600, 500});
    // The pointer (drawn into the magnified picture) away from the page.
    MovePointer(1500, 900);
    const HWND plain = applyWhole(withScheme(settings("multiwindow", 1.0), "default"));
    ASSERT_NE(plain, nullptr);
    EXPECT_TRUE(WaitUntil([&] { return shownPixel(plain, 400, 350) == kWhite; }, kDeadline))
        << std::hex << shownPixel(plain, 400, 350);
    const HWND control = applyWhole(withScheme(settings("multiwindow", 1.0), "inverted"));
    ASSERT_NE(control, nullptr);
    const auto host = StateOf(GetParent(control));
    EXPECT_TRUE(WaitUntil([&] { return shownPixel(control, 400, 350) == kBlack; }, kDeadline))
        << std::hex << shownPixel(control, 400, 350) << std::dec << ", effect " << effectOf(control)[0] << ", host "
        << host.rect << " visible " << IsWindowVisible(host.hwnd) << " alpha " << int(host.alpha) << " children "
        << host.children;
}

// The full-screen engine at factor 2 on the 1920 x 1080 display: the view is 960 x 540.
class Fullscreen : public OneSessionPerSuite {
protected:
    void SetUp() override {
        // These tests read the input transform back, which only a process with UIAccess may set;
        // granted before the engine first starts, which is when the library learns of it.
        ASSERT_TRUE(Mag().SetUIAccess(TRUE));
        ASSERT_TRUE(applyWhole(settings("fullscreen", 2.0)));
    }

    static bool applyWhole(const json& s) { return applyFullscreenWhole(s); }

    static json tracking(json s, double mouse, double navigator, double caret, const char* alignment = "center") {
        auto& t = s["kivo"]["tracking"];
        t["boundaries"]["mouse"] = mouse;
        t["boundaries"]["navigator"] = navigator;
        t["boundaries"]["caret"] = caret;
        t["alignment"] = alignment;
        // Wine may report a pointer move again later: these tests follow rectangles only.
        t["track-to-mouse"] = false;
        return s;
    }

    static bool transformIs(float level, POINT offset) {
        return WaitUntil([&] { return FullscreenTransform() == FullscreenView{level, offset}; }, kDeadline);
    }

    static void track(LONG left, LONG top, LONG right, LONG bottom, const char* source) {
        Kivo().KIVOSetTrackingRectangle(left, top, right, bottom, false, source);
    }

    // Gives `s` 1001 ms glides, applies it, centres the view at (480, 270), clears the history and
    // starts a glide to a rectangle centred on (1200, 700), where the view ends at (720, 430).
    static void startGlideFromTheCentre(json& s) {
        s["kivo"]["lerping-speed"] = 50;
        ASSERT_TRUE(applyWhole(s));
        track(950, 530, 970, 550, "focus");
        ASSERT_TRUE(transformIs(2.0f, {480, 270}));
        Mag().ClearFullscreenHistory();
        track(1190, 690, 1210, 710, "focus");
    }
};

TEST_F(Fullscreen, FollowsThePointerAndMapsInputBackToTheScreen) {
    EXPECT_TRUE(HostWindows().empty());
    const struct {
        POINT pointer;
        POINT origin;
    } moves[] = {{{100, 100}, {0, 0}}, {{960, 540}, {480, 270}}, {{1900, 1000}, {960, 540}}};
    for (const auto& m : moves) {
        SCOPED_TRACE(testing::Message() << "pointer " << m.pointer);
        // Input on the whole screen lands in the 960 x 540 source the view shows.
        const RECT expectedSource{m.origin.x, m.origin.y, m.origin.x + 960, m.origin.y + 540};
        BOOL enabled = FALSE;
        RECT source{}, destination{};
        const auto shown = [&] {
            return FullscreenTransform() == FullscreenView{2.0f, m.origin} &&
                   Mag().GetInputTransform(&enabled, &source, &destination) && source == expectedSource;
        };
        ASSERT_TRUE(MovePointerAndWait(m.pointer.x, m.pointer.y, shown, kDeadline))
            << FullscreenTransform().offset << ", input from " << source;
        EXPECT_TRUE(enabled);
        EXPECT_EQ(destination, (RECT{0, 0, 1920, 1080}));
    }
    EXPECT_TRUE(WaitUntil(pictureShown, kDeadline));
}

TEST_F(Fullscreen, TrackingRectanglesFollowTheBoundaryOfTheirSource) {
    ASSERT_TRUE(applyWhole(tracking(settings("fullscreen", 2.0), 0.0, 0.25, 0.5)));
    // "focus" keeps its 0.5: the view centres on (960, 540).
    track(950, 530, 970, 550, "focus");
    ASSERT_TRUE(transformIs(2.0f, {480, 270}));
    // "Focus" is not "focus": the mouse's 0 moves the view only as far as needed for (1500, 800).
    track(1490, 790, 1510, 810, "Focus");
    EXPECT_TRUE(transformIs(2.0f, {540, 270}));
    track(950, 530, 970, 550, "focus");
    ASSERT_TRUE(transformIs(2.0f, {480, 270}));
    // "navigator" keeps (1500, 800) a quarter of the view from the edges.
    track(1490, 790, 1510, 810, "navigator");
    EXPECT_TRUE(transformIs(2.0f, {780, 395}));
    // Any alignment but "left" follows the centre: (100, 100, 301, 201) at (200, 150).
    track(100, 100, 301, 201, "navigator");
    EXPECT_TRUE(transformIs(2.0f, {0, 15}));
    // "left" follows the top-left corner (100, 100).
    ASSERT_TRUE(applyWhole(tracking(settings("fullscreen", 2.0), 0.0, 0.25, 0.5, "left")));
    track(100, 100, 301, 201, "navigator");
    EXPECT_TRUE(transformIs(2.0f, {0, 0}));
}

TEST_F(Fullscreen, GlidesAndZoomsSmoothly) {
    json s = tracking(settings("fullscreen", 2.0), 0.5, 0.5, 0.5);
    ASSERT_NO_FATAL_FAILURE(startGlideFromTheCentre(s));
    // The view ends at (720, 430), every step further along.
    ASSERT_TRUE(transformIs(2.0f, {720, 430}));
    auto steps = FullscreenHistory();
    std::size_t between = 0;
    for (std::size_t k = 1; k < steps.size(); ++k) {
        EXPECT_GE(steps[k].xOffset, steps[k - 1].xOffset);
        EXPECT_GE(steps[k].yOffset, steps[k - 1].yOffset);
        if (steps[k].xOffset > 480 && steps[k].xOffset < 720) ++between;
    }
    EXPECT_GE(between, 5u) << "the view jumped instead of gliding";

    // Smooth magnification (taken from the previous update) glides the factor from 2 to 4.
    s["kivo"]["smooth-magnification"] = true;
    ASSERT_TRUE(applyWhole(s));
    Mag().ClearFullscreenHistory();
    s["kivo"]["windows"][0]["magnification-windows"][0]["magnification-level"] = 4.0;
    ASSERT_TRUE(applyWhole(s));
    ASSERT_TRUE(WaitUntil([] { return FullscreenTransform().level == 4.0f; }, kDeadline));
    float previous = 2.0f;
    std::size_t levelsBetween = 0;
    for (const auto& step : FullscreenHistory()) {
        EXPECT_GE(step.level, previous);
        previous = step.level;
        if (step.level > 2.0f && step.level < 4.0f) ++levelsBetween;
    }
    EXPECT_GE(levelsBetween, 5u) << "the factor jumped instead of gliding";
}

TEST_F(Fullscreen, AZoomGlideReachesItsLevelWhenAnUpdateTurnsSmoothMagnificationOff) {
    json s = settings("fullscreen", 2.0);
    s["kivo"]["smooth-magnification"] = true;
    ASSERT_TRUE(applyWhole(s));
    // The glide to 4 starts with the previous update's flag; this same update turns it off.
    s["kivo"]["smooth-magnification"] = false;
    s["kivo"]["windows"][0]["magnification-windows"][0]["magnification-level"] = 4.0;
    ASSERT_TRUE(applyWhole(s));
    EXPECT_TRUE(WaitUntil([] { return FullscreenTransform().level == 4.0f; }, kDeadline))
        << FullscreenTransform().level;
}

TEST_F(Fullscreen, RectanglesSoonAfterAMouseMoveAreDropped) {
    json s = settings("fullscreen", 2.0);  // glides take one step
    // Long enough that no machine is too slow for the rectangle to come within it.
    s["kivo"]["tracking"]["mouse-timeout"] = 120000;
    ASSERT_TRUE(applyWhole(s));
    // Only a move that moves the view counts.
    ASSERT_TRUE(MovePointerAndWait(
        961, 541,
        [] {
            return FullscreenTransform() == FullscreenView{2.0f, {481, 271}};
        },
        kDeadline))
        << FullscreenTransform().offset;
    Mag().ClearFullscreenHistory();
    track(1800, 1000, 1820, 1020, "focus");  // would go to (960, 540)
    // Without a time-out the mouse never holds rectangles back. Requests are taken in order: once
    // this one has arrived, the one before would have.
    s["kivo"]["tracking"]["mouse-timeout"] = 0;
    ASSERT_TRUE(applyWhole(s));
    track(0, 0, 20, 20, "focus");
    ASSERT_TRUE(transformIs(2.0f, {0, 0}));
    for (const auto& step : FullscreenHistory())
        EXPECT_FALSE(step.xOffset == 960 && step.yOffset == 540) << "the rectangle after the move was taken";
}

TEST_F(Fullscreen, MouseMovesAreIgnoredWhileGlidingAndWinAfterwards) {
    json s = settings("fullscreen", 2.0);
    ASSERT_NO_FATAL_FAILURE(startGlideFromTheCentre(s));
    // The view reaches (720, 430) only with the glide's last step.
    ASSERT_TRUE(WaitUntil([] { return FullscreenHistory().size() >= 2; }, kDeadline)) << FullscreenTransform().offset;
    MovePointer(100, 100);  // would be (0, 0)
    // Under emulation the move may be delivered only after the glide arrived, and then takes the
    // view to the pointer at once: look for the arrival in the history, not in the transform.
    const auto arrived = [](const TestOnlyFullscreenRecord& r) { return r.xOffset == 720 && r.yOffset == 430; };
    ASSERT_TRUE(WaitUntil(
        [&] {
            const auto steps = FullscreenHistory();
            return std::any_of(steps.begin(), steps.end(), arrived);
        },
        kDeadline));
    const auto steps = FullscreenHistory();
    for (auto it = steps.begin(); it != steps.end() && !arrived(*it); ++it)
        EXPECT_FALSE(it->xOffset == 0 && it->yOffset == 0) << "a move during the glide was followed";
    EXPECT_TRUE(MovePointerAndWait(
        101, 101,
        [] {
            return FullscreenTransform().offset == POINT{0, 0};
        },
        kDeadline));
}

TEST_F(Fullscreen, ColourSchemesRecolourTheWholeScreenOnce) {
    const WhitePage page({200, 200, 600, 500});
    MovePointer(1500, 900);
    // Factor 1 shows the screen where it is; "inverted" turns the white page black.
    json s = withScheme(settings("fullscreen", 1.0), "inverted");
    ASSERT_TRUE(applyWhole(s));
    EXPECT_TRUE(sameBits(effectOf(nullptr), kInverted));
    const LONG sets = effectSets(nullptr);
    ASSERT_TRUE(applyWhole(s));
    EXPECT_EQ(effectSets(nullptr), sets) << "the effect in place was set again";
    // The test environment paints full-screen magnification into a window of its own.
    const auto painted = TopLevelWindowsOfClass(L"MagStubFullscreen");
    ASSERT_EQ(painted.size(), 1u);
    EXPECT_TRUE(WaitUntil([&] { return shownPixel(painted[0], 400, 350) == kBlack; }, kDeadline))
        << std::hex << shownPixel(painted[0], 400, 350);
    // A bad scheme changes nothing.
    EXPECT_TRUE(ApplySettingsAndLog(withScheme(s, "custom", 100, json::array()), "array index 0 is out of range"));
    EXPECT_TRUE(sameBits(effectOf(nullptr), kInverted));
    ASSERT_TRUE(applyWhole(withScheme(s, "default")));
    EXPECT_TRUE(sameBits(effectOf(nullptr), kDefault));
}

TEST_F(Fullscreen, ADisplayChangeRecomputesTheViewAroundTheTrackedPoint) {
    ASSERT_TRUE(applyWhole(tracking(settings("fullscreen", 2.0), 0.0, 0.5, 0.0)));
    track(950, 530, 970, 550, "focus");
    ASSERT_TRUE(transformIs(2.0f, {480, 270}));
    // "caret" with boundary 0 moves the view as little as possible: to (540, 270) for
    // (1500, 800), then not at all for (1000, 600), which it already shows.
    track(1490, 790, 1510, 810, "caret");
    ASSERT_TRUE(transformIs(2.0f, {540, 270}));
    Mag().ClearFullscreenHistory();
    track(990, 590, 1010, 610, "caret");
    ASSERT_TRUE(WaitUntil([] { return !FullscreenHistory().empty(); }, kDeadline));
    ASSERT_TRUE(transformIs(2.0f, {540, 270}));
    // A display change starts again from the origin (0, 0): the least move that shows
    // (1000, 600) from there is (40, 60).
    EXPECT_TRUE(AnnounceDisplayChange());
    EXPECT_TRUE(transformIs(2.0f, {40, 60})) << FullscreenTransform().offset;
    BOOL enabled = FALSE;
    RECT source{}, destination{};
    ASSERT_TRUE(Mag().GetInputTransform(&enabled, &source, &destination));
    EXPECT_EQ(destination, (RECT{0, 0, 1920, 1080}));
}

// Switching between the windowed and the full-screen engine.
class EngineSwitch : public OneSessionPerSuite {
protected:
    static bool windowed() {
        LONG count = 0;
        // The full-screen state is back to a fresh system's: factor 1.
        return MagnifierControls().size() == 1 && Mag().GetInitializeCount(&count) && count == 1 &&
               FullscreenTransform().level == 1.0f;
    }
    static bool fullscreenOn() { return HostWindows().empty() && FullscreenTransform().level == 2.0f; }
};

TEST_F(EngineSwitch, FullscreenReplacesTheHostWindowsAndBackInOneUpdate) {
    ASSERT_TRUE(ApplySettings(settings("multiwindow", 2.0), windowed));
    ASSERT_TRUE(ApplySettings(settings("fullscreen", 2.0), fullscreenOn));
    // The platform's full-screen picture is up, the device notification window exists.
    EXPECT_TRUE(WaitUntil(pictureShown, kDeadline));
    EXPECT_EQ(TopLevelWindowsOfClass(L"DeviceNotificationWindowClass").size(), 1u);
    // Back: full-screen magnification ends and the host window with its magnifier is there
    // again after the same update.
    ASSERT_TRUE(ApplySettings(settings("multiwindow", 2.0), windowed));
    EXPECT_TRUE(TopLevelWindowsOfClass(L"DeviceNotificationWindowClass").empty());

    // An unknown engine keeps the one that runs.
    EXPECT_TRUE(ApplySettingsAndLog(settings("sideways", 2.0), "Unknown engine: sideways, keeping multiwindow"));
    EXPECT_TRUE(windowed());
}

TEST_F(EngineSwitch, TenSwitchesLeaveNoThreadOrWindowBehind) {
    ASSERT_TRUE(ApplySettings(settings("multiwindow", 2.0), windowed));
    ASSERT_TRUE(ApplySettings(settings("fullscreen", 2.0), fullscreenOn));
    ASSERT_TRUE(ApplySettings(settings("multiwindow", 2.0), windowed));
    const std::size_t threads = LibraryThreadCount();
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(testing::Message() << "switch " << i);
        if (i % 2 == 0) {
            ASSERT_TRUE(ApplySettings(settings("fullscreen", 2.0), fullscreenOn));
        } else {
            ASSERT_TRUE(ApplySettings(settings("multiwindow", 2.0), windowed));
        }
    }
    EXPECT_TRUE(WaitUntil([&] { return LibraryThreadCount() == threads; }, kDeadline))
        << LibraryThreadCount() << " threads, " << threads << " before";
    EXPECT_EQ(TopLevelWindowsOfClass(L"HostWindow").size(), 1u);
    EXPECT_TRUE(TopLevelWindowsOfClass(L"DeviceNotificationWindowClass").empty());
    EXPECT_FALSE(pictureShown());
}

TEST_F(EngineSwitch, ASessionEndingInFullscreenLetsGoOfTheHostWindowClassOnce) {
    ASSERT_TRUE(ApplySettings(settings("fullscreen", 2.0), fullscreenOn));
    terminate();
    EXPECT_EQ(LibraryConsole::Get().Text().find("UnregisterClass failed"), std::string::npos);
    ASSERT_TRUE(start());
}

TEST_F(EngineSwitch, AFullscreenThatCannotStartLeavesTheWindowedEngineRunning) {
    ASSERT_TRUE(ApplySettings(settings("multiwindow", 2.0), windowed));
    ASSERT_TRUE(Mag().FailNextInitialize(1, ERROR_ACCESS_DENIED));
    ASSERT_TRUE(ApplySettingsAndLog(settings("fullscreen", 2.0), "Full-screen magnification could not be started"));
    EXPECT_NE(LibraryConsole::Get().Text().find("MagInitialize failed with 5"), std::string::npos);
    EXPECT_TRUE(WaitUntil(windowed, kDeadline));
    // Nothing waits for the magnifier that never came up.
    RunWithDeadline("KIVOSetTrackingRectangle", [] { Kivo().KIVOSetTrackingRectangle(0, 0, 9, 9, true, "focus"); });
    // The next update that asks for full-screen tries again.
    EXPECT_TRUE(ApplySettings(settings("fullscreen", 2.0), fullscreenOn));
    ASSERT_TRUE(ApplySettings(settings("multiwindow", 2.0), windowed));
}

}  // namespace fullscreen_test
