// The viewer's window under Wine with a synthetic camera (Wine has none): what it shows,
// read back from the screen, is the pipeline's own picture; keys arrive as real key presses.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sstream>
#include <vector>

#include "dpi_awareness.h"
#include "support.h"
#include "tavlo.h"
#include "win_desk.h"

namespace tavlo {
namespace {

using namespace std::chrono_literals;
using test::Facts;
using test::FindViewerWindow;
using test::RunWithScript;
using test::WaitFor;

using test::kDeadline;

TEST(WineViewerTest, ShowsThePipelinesPictureZoomedPannedInvertedAndGrey) {
    const cv::Size frame{1920, 1080};
    const cv::Rect window{0, 0, 1280, 720};
    test::FakeCameraSet cameras{{{0, frame}}};
    Viewer viewer("Tavlo", cameras.Opener());
    viewer.SetWebcamIndex(0);
    viewer.SetWindow(window);
    bool placed = false, keysTaken = true;
    std::vector<std::pair<const char*, bool>> matches;
    auto press = [&](WORD vk, const std::function<bool(const Viewer::State&)>& done) {
        test::PressKey(FindViewerWindow(), vk);
        keysTaken = WaitFor([&] { return done(viewer.Snapshot()); }, kDeadline) && keysTaken;
    };
    auto shows = [&](const char* name, const Transformations& t) {
        const auto s = viewer.Snapshot();
        const std::vector<cv::Point> probes{{0, 0}, {639, 359}, {1279, 719}, {200, 600}, {1000, 100}};
        matches.push_back({name, WaitFor(
                                     [&] {
                                         for (const cv::Point& p : probes)
                                             if (test::ScreenPixel(p.x, p.y) != test::ShownPixel(frame, 10,
                                                                                                 window.size(), s.zoom,
                                                                                                 s.panX, s.panY, t, p))
                                                 return false;
                                         return true;
                                     },
                                     kDeadline)});
    };
    RunWithScript(viewer, cameras, [&] {
        placed = WaitFor([&] { return Facts(FindViewerWindow()).client == window; }, kDeadline);
        shows("zoom 1", {});
        press(VK_OEM_PLUS, [](const auto& s) { return s.zoom == 1.5f; });
        press(VK_OEM_PLUS, [](const auto& s) { return s.zoom == 2.0f; });
        shows("zoom 2", {});
        for (int i = 1; i <= 3; ++i) press(VK_RIGHT, [i](const auto& s) { return s.panX == 50 * i; });
        for (int i = 1; i <= 2; ++i) press(VK_DOWN, [i](const auto& s) { return s.panY == 50 * i; });
        shows("zoom 2 panned", {});
        Transformations t;
        t.inverse = true;
        viewer.SetTransformations(t);
        shows("inverse", t);
        t.grayscale = true;
        viewer.SetTransformations(t);
        shows("inverse and grey", t);
    });
    EXPECT_TRUE(placed);
    EXPECT_TRUE(keysTaken);
    for (const auto& [name, matched] : matches) EXPECT_TRUE(matched) << name;
    EXPECT_EQ(viewer.Snapshot().panX, 150);
    EXPECT_EQ(viewer.Snapshot().panY, 100);
}

// The rest of the controls as the system delivers them: "-", the wheel both ways, and a drag
// whose first move only marks where it starts.
TEST(WineViewerTest, MinusTheWheelAndADragZoomAndPanAsTheKeysDo) {
    const cv::Rect window{0, 0, 1280, 720};
    test::FakeCameraSet cameras{{{0, {1920, 1080}}}};
    Viewer viewer("Tavlo", cameras.Opener());
    viewer.SetWebcamIndex(0);
    viewer.SetWindow(window);
    struct Step {
        const char* name;
        std::function<void()> act;
        float zoom;
        int panX;
        int panY;
        bool dragging;
        cv::Point dragFrom;
    };
    const cv::Point none{-1, -1};
    const Step steps[] = {
        {"-", [] { test::PressKey(FindViewerWindow(), VK_OEM_MINUS); }, 0.9f, 0, 0, false, none},
        {"wheel up from 0.9", [] { test::TurnWheel(120); }, 1.0f, 0, 0, false, none},
        {"wheel up from 1.0", [] { test::TurnWheel(120); }, 1.5f, 0, 0, false, none},
        {"wheel down from 1.5", [] { test::TurnWheel(-120); }, 1.0f, 0, 0, false, none},
        {"button down", [] { test::LeftButton(true); }, 1.0f, 0, 0, true, none},
        {"first move of the drag", [] { test::MovePointer(600, 340); }, 1.0f, 0, 0, true, {600, 340}},
        {"drag 60 left and 30 up", [] { test::MovePointer(540, 310); }, 1.0f, 60, 30, true, {540, 310}},
        {"button up", [] { test::LeftButton(false); }, 1.0f, 60, 30, false, {540, 310}},
    };
    std::vector<std::optional<Viewer::State>> missed(std::size(steps));
    RunWithScript(viewer, cameras, [&] {
        WaitFor([&] { return Facts(FindViewerWindow()).client == window; }, kDeadline);
        SetForegroundWindow(FindViewerWindow());
        test::MovePointer(640, 360);
        for (std::size_t i = 0; i < std::size(steps); ++i) {
            const Step& s = steps[i];
            s.act();
            auto reached = [&] {
                const auto state = viewer.Snapshot();
                return state.zoom == s.zoom && state.panX == s.panX && state.panY == s.panY &&
                       state.dragging == s.dragging && state.dragFrom == s.dragFrom;
            };
            if (!WaitFor(reached, kDeadline)) missed[i] = viewer.Snapshot();
        }
    });
    for (std::size_t i = 0; i < std::size(steps); ++i)
        if (missed[i])
            ADD_FAILURE() << steps[i].name << ": zoom " << missed[i]->zoom << ", pan " << missed[i]->panX << ", "
                          << missed[i]->panY;
}

// A window rectangle no screen can hold (a slip of the keyboard: 192000 for 1920) is cut to the
// desktop's size where it stands, with one warning for each version of the settings.
TEST(WineViewerTest, AWindowLargerThanTheScreenIsCutToTheScreenAndKeepsItsPlace) {
    test::LogCapture log;
    test::FakeCameraSet cameras{{{0, {640, 480}}}};
    Viewer viewer("Tavlo", cameras.Opener());
    viewer.SetWebcamIndex(0);
    const int screenWidth = GetSystemMetrics(SM_CXVIRTUALSCREEN), screenHeight = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    viewer.SetWindow({100, 50, 192000, 300});
    const cv::Rect cut{100, 50, screenWidth, 300};
    EXPECT_EQ(viewer.Snapshot().window, cut);
    bool placed = false;
    RunWithScript(viewer, cameras,
                  [&] { placed = WaitFor([&] { return Facts(FindViewerWindow()).client == cut; }, kDeadline); });
    EXPECT_TRUE(placed);
    const std::string warning = "Window size 192000x300 is larger than the screen (" + std::to_string(screenWidth) +
                                "x" + std::to_string(screenHeight) + "), using " + std::to_string(screenWidth) + "x300";
    EXPECT_EQ(log.Count(warning), 1);
    viewer.SetWindow({100, 50, 192000, 300});  // the next version of the settings
    EXPECT_EQ(log.Count(warning), 2);
}

// The toolkit's Windows frame snaps a window that comes within 15 pixels of a screen edge to
// that edge, a help for windows dragged by hand; this one is placed by its settings only.
TEST(WineViewerTest, NearTheScreenEdgesTheWindowStaysWhereTheSettingsSay) {
    test::FakeCameraSet cameras{{{0, {640, 480}}}};
    Viewer viewer("Tavlo", cameras.Opener());
    viewer.SetWebcamIndex(0);
    const int right = GetSystemMetrics(SM_CXSCREEN), bottom = GetSystemMetrics(SM_CYSCREEN);
    const std::vector<cv::Rect> places{
        {5, 138, 230, 465},                  // near the left edge
        {300, 12, 400, 300},                 // near the top
        {right - 400 - 9, 200, 400, 300},    // near the right edge
        {200, bottom - 300 - 14, 400, 300},  // near the bottom
        {1, 1, 320, 240},                    // near a corner
        {100, 100, 320, 240},                // far from every edge
    };
    std::vector<std::optional<cv::Rect>> seen(places.size());
    RunWithScript(viewer, cameras, [&] {
        for (std::size_t i = 0; i < places.size(); ++i) {
            viewer.SetWindow(places[i]);  // from another thread: placed by the capture loop
            WaitFor([&] { return (seen[i] = test::ViewerPlacement()) == places[i]; }, kDeadline);
        }
    });
    for (std::size_t i = 0; i < places.size(); ++i) {
        std::ostringstream at;
        if (seen[i])
            at << *seen[i];
        else
            at << "no window";
        EXPECT_EQ(seen[i], places[i]) << "wanted " << places[i] << ", the window is at " << at.str();
    }
}

// Wine has no scale-change event (its RegisterScaleChangeEvent is a stub); a display change
// takes its place. Setting the current mode again makes Wine send WM_DISPLAYCHANGE, but not
// always to every window: the watcher's own window is sent the message, as the system sends it.
TEST(WineViewerTest, ADisplayChangeRecreatesTheWindowOnceInPlace) {
    test::LogCapture log;
    DpiAwareness dpi;
    EXPECT_EQ(log.Count("Failed to register scale change event with -7fffbfff"), 1);
    test::FakeCameraSet cameras{{{0, {640, 480}}}};
    Viewer viewer("Tavlo", cameras.Opener());
    viewer.RegisterDpiAwarenessCallback(dpi);
    viewer.SetWebcamIndex(0);
    const cv::Rect at{200, 100, 800, 600};
    viewer.SetWindow(at);
    bool recreated = false, placedAgain = false;
    RunWithScript(viewer, cameras, [&] {
        WaitFor([&] { return Facts(FindViewerWindow()).client == at; }, kDeadline);
        // The watcher's thread makes its window when it starts.
        HWND watch = nullptr;
        WaitFor([&] { return (watch = FindWindowW(L"TavloDisplayWatch", nullptr)) != nullptr; }, kDeadline);
        SendMessageW(watch, WM_DISPLAYCHANGE, 32, MAKELPARAM(1920, 1080));
        recreated = watch != nullptr && WaitFor([&] { return log.Count("Recreating window") >= 1; }, kDeadline);
        placedAgain = WaitFor(
            [&] {
                const auto f = Facts(FindViewerWindow());
                return f.client == at && f.borderless && f.topmost && f.visible;
            },
            kDeadline);
    });
    std::string records;
    for (const auto& r : log.Records()) records += r.level + " " + r.message + "\n";
    EXPECT_TRUE(recreated) << records;
    EXPECT_TRUE(placedAgain);
}

}  // namespace
}  // namespace tavlo
