// The real window under Xvfb, driven with real keys and mouse through xdotool, on synthetic
// cameras. The loop runs on the main thread; a helper thread acts and observes, and waits for
// each effect it causes before the next step.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include <X11/Xlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "config/config.h"
#include "dpi_awareness.h"
#include "logic/frozen_label.h"
#include "logic/no_picture.h"
#include "program.h"
#include "support.h"
#include "tavlo.h"
#include "x_display.h"

namespace tavlo {
namespace {

using namespace std::chrono_literals;
using test::FindWindow;
using test::RunWithScript;
using test::ScreenPixel;
using test::Shell;
using test::WaitFor;

// Generous: the machine may be loaded; every wait ends as soon as its condition holds.
using test::kDeadline;

void Key(const std::string& key) { Shell(fmt::format("xdotool search --name '^Tavlo$' key {}", key)); }

bool WindowAt(cv::Rect r) {
    const auto g = FindWindow("Tavlo");
    return g.found && g.x == r.x && g.y == r.y && g.width == r.width && g.height == r.height;
}

bool FramelessAndTopmost(const std::string& window = "-name Tavlo") {
    const std::string properties = Shell("xprop " + window + " _NET_WM_STATE _MOTIF_WM_HINTS").output;
    return properties.find("_NET_WM_STATE(ATOM) = _NET_WM_STATE_ABOVE") != std::string::npos &&
           properties.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0") != std::string::npos;
}

class ViewerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::HaveDisplay()) GTEST_SKIP() << "no X display";
    }
};

TEST_F(ViewerTest, SmallCameraSitsCentredOnBlackInAFramelessTopmostWindow) {
    test::FakeCameraSet cameras{{{0, {640, 480}}}};
    Viewer viewer("Tavlo", cameras.Opener());
    viewer.SetWebcamIndex(0);
    const cv::Rect at{100, 50, 1280, 720};
    viewer.SetWindow(at);
    bool placed = false, styled = false, shown = false;
    cv::Vec3b beforeCorner, farCorner, pastFarCorner, bar;
    RunWithScript(viewer, cameras, [&] {
        placed = WaitFor([&] { return WindowAt(at); }, kDeadline);
        styled = WaitFor([&] { return FramelessAndTopmost(); }, kDeadline);
        // Camera 0's pattern: pixel (x, y) is (x % 256, y % 256, 10).
        shown = WaitFor([&] { return ScreenPixel(100 + 320, 50 + 120) == cv::Vec3b(0, 0, 10); }, kDeadline);
        beforeCorner = ScreenPixel(100 + 319, 50 + 120);
        farCorner = ScreenPixel(100 + 320 + 639, 50 + 120 + 479);
        pastFarCorner = ScreenPixel(100 + 320 + 640, 50 + 120 + 479);
        bar = ScreenPixel(100 + 640, 50 + 60);
    });
    EXPECT_TRUE(placed);
    EXPECT_TRUE(styled);
    EXPECT_TRUE(shown);
    EXPECT_EQ(farCorner, cv::Vec3b(639 % 256, 479 % 256, 10));
    EXPECT_EQ(beforeCorner, cv::Vec3b(0, 0, 0));
    EXPECT_EQ(pastFarCorner, cv::Vec3b(0, 0, 0));
    EXPECT_EQ(bar, cv::Vec3b(0, 0, 0));
}

// Only the viewer's own window is styled, not another program's window of the same name.
TEST_F(ViewerTest, StylesItsOwnWindowNotAnotherProgramsOfTheSameName) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        Display* display = XOpenDisplay(nullptr);
        Window w = XCreateSimpleWindow(display, DefaultRootWindow(display), 10, 10, 200, 100, 0, 0, 0);
        XStoreName(display, w, "Tavlo");
        XMapWindow(display, w);
        XSync(display, False);
        const unsigned long id = w;
        [[maybe_unused]] auto n = ::write(ready[1], &id, sizeof id);
        ::pause();
        ::_exit(0);
    }
    unsigned long decoy = 0;
    ASSERT_EQ(::read(ready[0], &decoy, sizeof decoy), static_cast<ssize_t>(sizeof decoy));
    ::close(ready[0]);
    ::close(ready[1]);
    std::string decoyProperties, ownProperties;
    {
        Viewer viewer("Tavlo", test::FakeCameraSet{}.Opener());
        decoyProperties = Shell(fmt::format("xprop -id {} _MOTIF_WM_HINTS _NET_WM_STATE", decoy)).output;
        // The viewer's own window: the one that is not the decoy.
        const auto ids = Shell("xdotool search --name '^Tavlo$'").output;
        std::istringstream in(ids);
        unsigned long id = 0;
        while (in >> id)
            if (id != decoy) ownProperties = Shell(fmt::format("xprop -id {} _MOTIF_WM_HINTS", id)).output;
    }
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
    EXPECT_EQ(decoyProperties.find("0x2, 0x0"), std::string::npos) << decoyProperties;
    EXPECT_EQ(decoyProperties.find("_NET_WM_STATE_ABOVE"), std::string::npos) << decoyProperties;
    EXPECT_NE(ownProperties.find("= 0x2, 0x0"), std::string::npos) << ownProperties;
}

TEST_F(ViewerTest, ArrowKeysPanWithinTheZoomedPictureAndZoomKeysStep) {
    test::FakeCameraSet cameras{{{0, {1920, 1080}}}};
    Viewer viewer("Tavlo", cameras.Opener());
    viewer.SetWebcamIndex(0);
    viewer.SetWindow({0, 0, 1280, 720});
    struct Seen {
        float zoom;
        int panX, panY;
    };
    std::vector<Seen> seen;
    bool centreShown = false;
    bool allTaken = true;
    // One key at a time, each waited for: the toolkit keeps only the last key between two
    // reads. Every press here changes the state, so each one can be seen to be taken.
    auto press = [&](const std::string& key, int times) {
        for (int i = 0; i < times; ++i) {
            const auto before = viewer.Snapshot();
            Key(key);
            allTaken = WaitFor(
                           [&] {
                               const auto now = viewer.Snapshot();
                               return now.zoom != before.zoom || now.panX != before.panX || now.panY != before.panY;
                           },
                           kDeadline) &&
                       allTaken;
        }
    };
    auto note = [&] {
        const auto s = viewer.Snapshot();
        seen.push_back({s.zoom, s.panX, s.panY});
    };
    RunWithScript(viewer, cameras, [&] {
        WaitFor([&] { return WindowAt({0, 0, 1280, 720}); }, kDeadline);
        // Frame pixel (320, 180) at the window's corner.
        centreShown = WaitFor([&] { return ScreenPixel(0, 0) == cv::Vec3b(320 % 256, 180 % 256, 10); }, kDeadline);
        press("Left", 7);
        note();  // 0: -300, then -350 held at -320
        press("Right", 13);
        press("Up", 4);
        note();  // 1: 320, -180
        press("equal", 2);
        note();  // 2: zoom 2.0
        press("Right", 20);
        press("Down", 18);
        note();  // 3: 1280, 720
        press("minus", 2);
        note();  // 4: back at 1.0, pan held at 320, 180
        press("minus", 8);
        note();  // 5
        press("minus", 1);
        note();  // 6
    });
    EXPECT_TRUE(centreShown);
    EXPECT_TRUE(allTaken);
    ASSERT_EQ(seen.size(), 7u);
    EXPECT_EQ(seen[0].panX, -320);
    EXPECT_EQ(seen[1].panX, 320);
    EXPECT_EQ(seen[1].panY, -180);
    EXPECT_EQ(seen[2].zoom, 2.0f);
    EXPECT_EQ(seen[3].panX, 1280);
    EXPECT_EQ(seen[3].panY, 720);
    EXPECT_EQ(seen[4].zoom, 1.0f);
    EXPECT_EQ(seen[4].panX, 320);
    EXPECT_EQ(seen[4].panY, 180);
    EXPECT_EQ(seen[5].zoom, 0.19999993f);
    EXPECT_EQ(seen[5].panX, 0);  // nothing to pan once the picture fits
    EXPECT_EQ(seen[6].zoom, 0.1f);
}

// The wheel does exactly what the keys do: one zoom step per notch, nothing zoomed twice by
// the toolkit, and drags afterwards move the picture by exactly the pointer's distance.
TEST_F(ViewerTest, WheelZoomsOnceAndDragsAfterItFollowThePointerExactly) {
    const cv::Size frame{1920, 1080};
    const cv::Size window{1280, 720};
    test::FakeCameraSet cameras{{{0, frame}}};
    Viewer viewer("Tavlo", cameras.Opener());
    viewer.SetWebcamIndex(0);
    viewer.SetWindow({0, 0, window.width, window.height});
    std::vector<Viewer::State> seen;
    bool pictureMatches = false, dragTaken = false, lastTaken = true;
    // Acts, then waits until the state satisfies `done`.
    auto act = [&](const std::string& action, const std::function<bool(const Viewer::State&)>& done) {
        Shell("xdotool " + action);
        if (done) lastTaken = WaitFor([&] { return done(viewer.Snapshot()); }, kDeadline) && lastTaken;
    };
    const std::vector<cv::Point> probes{{0, 0}, {600, 400}, {1279, 719}, {100, 650}};
    // The expected pixels are worked out here, before the loop runs: the helper thread only
    // reads the screen.
    std::map<float, std::vector<cv::Vec3b>> expected;
    for (float zoom : {1.0f, 1.5f})
        for (const cv::Point& p : probes)
            expected[zoom].push_back(test::ShownPixel(frame, 10, window, zoom, 0, 0, {}, p));
    auto shows = [&](float zoom) {
        return WaitFor(
            [&] {
                for (std::size_t i = 0; i < probes.size(); ++i)
                    if (ScreenPixel(probes[i].x, probes[i].y) != expected[zoom][i]) return false;
                return true;
            },
            kDeadline);
    };
    RunWithScript(viewer, cameras, [&] {
        WaitFor([&] { return WindowAt({0, 0, window.width, window.height}); }, kDeadline);
        shows(1.0f);  // the window is up and painting before the wheel turns
        act("mousemove 600 400 click 5", [](const auto& s) { return s.zoom == 0.89999998f; });
        seen.push_back(viewer.Snapshot());
        act("click 4", [](const auto& s) { return s.zoom == 1.0f; });
        act("click 4", [](const auto& s) { return s.zoom == 1.5f; });
        seen.push_back(viewer.Snapshot());
        // What is shown is the pipeline's picture at 1.5, not enlarged again by the toolkit.
        pictureMatches = shows(1.5f);
        // Each step waits until it is taken: the toolkit merges pointer moves still queued.
        act("mousedown 1", [](const auto& s) { return s.dragging; });
        act("mousemove 650 420", [](const auto& s) { return s.dragFrom == cv::Point(650, 420); });  // only remembered
        act("mousemove 600 400", [](const auto& s) { return s.dragFrom == cv::Point(600, 400); });
        dragTaken = viewer.Snapshot().panX != 0;
        seen.push_back(viewer.Snapshot());
        act("mouseup 1", [](const auto& s) { return !s.dragging; });
        act("mousemove 500 300", nullptr);  // not dragging any more
        act("click 5", [](const auto& s) { return s.zoom == 1.0f; });
        seen.push_back(viewer.Snapshot());
    });
    EXPECT_TRUE(lastTaken);
    EXPECT_TRUE(pictureMatches);
    EXPECT_TRUE(dragTaken);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].zoom, 0.89999998f);
    EXPECT_EQ(seen[1].zoom, 1.5f);
    EXPECT_EQ(seen[2].panX, 50);  // the picture follows the pointer
    EXPECT_EQ(seen[2].panY, 20);
    EXPECT_EQ(seen[3].panX, 50);
    EXPECT_EQ(seen[3].panY, 20);
}

TEST_F(ViewerTest, ScaleChangeRecreatesTheWindowOnceInPlace) {
    test::LogCapture log;
    DpiAwareness dpi;
    test::FakeCameraSet cameras{{{0, {640, 480}}}};
    Viewer viewer("Tavlo", cameras.Opener());
    viewer.RegisterDpiAwarenessCallback(dpi);
    viewer.SetWebcamIndex(0);
    const cv::Rect at{200, 100, 800, 600};
    viewer.SetWindow(at);
    bool recreated = false, placedAgain = false, styledAgain = false;
    RunWithScript(viewer, cameras, [&] {
        WaitFor([&] { return WindowAt(at); }, kDeadline);
        dpi.NotifyScaleChange();
        recreated = WaitFor([&] { return log.Count("Recreating window") == 1; }, kDeadline);
        placedAgain = WaitFor([&] { return WindowAt(at); }, kDeadline);
        styledAgain = WaitFor([&] { return FramelessAndTopmost(); }, kDeadline);
    });
    EXPECT_TRUE(recreated);
    EXPECT_EQ(log.Count("Recreating window"), 1);
    EXPECT_TRUE(placedAgain);
    EXPECT_TRUE(styledAgain);
}

// The settings file drives the running viewer, as in the program.
TEST_F(ViewerTest, FollowsWindowAndCameraChangesInTheFile) {
    test::TempDir dir;
    const auto path = dir.Path() / "tavlo.json";
    test::WriteFile(path, test::SettingsText(0, 5, {0, 0, 640, 480}));
    test::LogCapture log;
    test::FakeCameraSet cameras{{{0, {640, 480}}, {1, {640, 480}}}};
    Viewer viewer("Tavlo", cameras.Opener());
    Config config(path);
    config.SetCallback(ConfigCallback{&viewer});
    config.ReadConfig();

    auto save = [&](const std::string& text) { test::SaveAtomically(path, text, 2s); };
    bool moved = false, switched = false, camera0Released = false, camera1Shown = false, failureLogged = false;
    bool camera1ReleasedEarly = true;
    cv::Vec3b keptPixel;
    Viewer::State afterFailure{};
    RunWithScript(viewer, cameras, [&] {
        WaitFor([&] { return WindowAt({0, 0, 640, 480}); }, kDeadline);
        save(test::SettingsText(0, 5, {300, 200, 320, 240}));
        moved = WaitFor([&] { return WindowAt({300, 200, 320, 240}); }, kDeadline);

        save(test::SettingsText(1, 5, {300, 200, 320, 240}));
        switched = WaitFor([&] { return viewer.Snapshot().webcamIndex == 1; }, kDeadline);
        // The old camera goes once the new one is in use.
        camera0Released = WaitFor([&] { return cameras.released[0]->load(); }, kDeadline);
        camera1ReleasedEarly = cameras.released[1]->load();
        // 640x480 cut to 320x240 around the centre: the corner shows frame pixel (160, 120).
        camera1Shown = WaitFor([&] { return ScreenPixel(300, 200) == cv::Vec3b(160, 120, 20); }, kDeadline);

        save(test::SettingsText(4, 5, {300, 200, 320, 240}));
        failureLogged = WaitFor([&] { return log.Count("Could not open video capture") == 1; }, kDeadline);
        afterFailure = viewer.Snapshot();
        keptPixel = ScreenPixel(300, 200);
    });
    EXPECT_TRUE(moved);
    EXPECT_TRUE(switched);
    EXPECT_TRUE(camera0Released);
    EXPECT_FALSE(camera1ReleasedEarly);
    EXPECT_TRUE(camera1Shown);
    EXPECT_TRUE(failureLogged);
    EXPECT_EQ(log.Count("Could not open video capture"), 1);
    EXPECT_EQ(afterFailure.webcamIndex, 1);
    EXPECT_EQ(keptPixel, cv::Vec3b(160, 120, 20));
}

// Whether the window at `at` shows the "no picture" screen with `detail`: the white of its text
// and the black around it, sampled.
bool ShowsNoPicture(cv::Rect at, const std::string& detail) {
    cv::Mat expected;
    DrawNoPicture(at.size(), detail, expected);
    std::vector<cv::Point> samples;
    for (int y = 0; y < expected.rows && samples.size() < 24; y += 3)
        for (int x = 0; x < expected.cols && samples.size() < 24; x += 7)
            if (expected.at<cv::Vec3b>(y, x) == cv::Vec3b(255, 255, 255)) samples.push_back({x, y});
    samples.push_back({0, 0});
    samples.push_back({at.width - 1, at.height - 1});
    for (const cv::Point& p : samples)
        if (ScreenPixel(at.x + p.x, at.y + p.y) != expected.at<cv::Vec3b>(p)) return false;
    return true;
}

// A camera whose captures stop for good when it is pulled out, as DirectShow's do: the window
// says so, and the viewer opens the camera again until it delivers; a settings change to another
// camera meanwhile wins.
TEST_F(ViewerTest, AnUnpluggedCameraShowsNoPictureAndComesBackOnItsOwn) {
    test::LogCapture log;
    test::FakeCameraSet cameras{{{0, {640, 480}}, {1, {640, 480}}}};
    Viewer viewer("Tavlo", cameras.Opener());
    viewer.SetWebcamIndex(0);
    const cv::Rect at{100, 50, 640, 480};
    viewer.SetWindow(at);
    bool live = false, noPicture = false, back = false, noPictureAgain = false, switched = false;
    RunWithScript(viewer, cameras, [&] {
        // Camera 0's pattern: frame pixel (x, y) is (x % 256, y % 256, 10).
        live = WaitFor([&] { return ScreenPixel(at.x + 300, at.y + 20) == cv::Vec3b(300 % 256, 20, 10); }, kDeadline);
        cameras.Plug(0, false);
        noPicture = WaitFor([&] { return ShowsNoPicture(at, "Camera 0 sends nothing. Trying again."); }, kDeadline);
        cameras.Plug(0, true);
        back = WaitFor([&] { return ScreenPixel(at.x + 300, at.y + 20) == cv::Vec3b(300 % 256, 20, 10); }, kDeadline);

        cameras.Plug(0, false);
        noPictureAgain = WaitFor([&] { return ShowsNoPicture(at, "Camera 0 sends nothing. Trying again."); },
                                 kDeadline);
        viewer.SetWebcamIndex(1);  // from this thread, as the settings watcher does
        switched = WaitFor([&] { return ScreenPixel(at.x + 300, at.y + 20) == cv::Vec3b(300 % 256, 20, 20); },
                           kDeadline);
    });
    EXPECT_TRUE(live);
    EXPECT_TRUE(noPicture);
    EXPECT_TRUE(back);
    EXPECT_TRUE(noPictureAgain);
    EXPECT_TRUE(switched);
    EXPECT_EQ(viewer.Snapshot().webcamIndex, 1);
    EXPECT_EQ(log.Count("Camera 0 sends no picture; opening it again every 2 s until it does"), 2);
    // Camera 1 was chosen while camera 0 sent nothing; it never failed.
    EXPECT_EQ(log.CountStartingWith("Camera 1 sends no picture"), 0);
    EXPECT_EQ(log.Count("Camera 0 delivers pictures again"), 1);
}

// "c" steps through the reading colours and back to none, the settings' choice counting only
// when it changes; space holds the frame with its label, zoom still acting on it, and lets go.
TEST_F(ViewerTest, TheCKeyStepsThroughTheReadingColoursAndSpaceFreezesThePicture) {
    const cv::Size frame{640, 480};
    const cv::Rect at{100, 50, 640, 480};
    test::FakeCameraSet cameras{{{0, frame}}};
    Viewer viewer("Tavlo", cameras.Opener());
    viewer.SetWebcamIndex(0);
    viewer.SetWindow(at);
    const std::vector<cv::Point> probes{{300, 20}, {5, 470}, {639, 0}, {320, 240}};
    // Worked out before the loop runs: the helper thread only presses keys and reads the screen.
    auto expected = [&](ReadingColors colors, float zoom) {
        Transformations t;
        t.reading_colors = colors;
        std::vector<cv::Vec3b> pixels;
        for (const cv::Point& p : probes) pixels.push_back(test::ShownPixel(frame, 10, frame, zoom, 0, 0, t, p));
        return pixels;
    };
    std::map<ReadingColors, std::vector<cv::Vec3b>> shown;
    for (ReadingColors c = NextReadingColors(ReadingColors::Off);; c = NextReadingColors(c)) {
        shown[c] = expected(c, 1.0f);
        if (c == ReadingColors::Off) break;
    }
    const std::vector<cv::Vec3b> zoomed = expected(ReadingColors::Off, 1.5f);
    cv::Mat label = cv::Mat::zeros(frame, CV_8UC3);
    const cv::Rect box = DrawFrozenLabel(label);
    auto screenShows = [&](const std::vector<cv::Vec3b>& pixels) {
        return WaitFor(
            [&] {
                for (std::size_t i = 0; i < probes.size(); ++i)
                    if (ScreenPixel(at.x + probes[i].x, at.y + probes[i].y) != pixels[i]) return false;
                return true;
            },
            kDeadline);
    };
    auto labelShown = [&] {
        return ScreenPixel(at.x, at.y) == cv::Vec3b(255, 255, 255) &&
               ScreenPixel(at.x + box.width - 1, at.y + box.height - 1) == cv::Vec3b(255, 255, 255) &&
               ScreenPixel(at.x + 5, at.y + box.height - 7) == cv::Vec3b(0, 0, 0);
    };
    std::vector<std::pair<std::string, bool>> steps;
    auto step = [&](const std::string& name, bool held) { steps.push_back({name, held}); };
    RunWithScript(viewer, cameras, [&] {
        step("live", screenShows(shown[ReadingColors::Off]));
        for (ReadingColors c = NextReadingColors(ReadingColors::Off);; c = NextReadingColors(c)) {
            Key("c");
            step(std::string("c to ") + ReadingColorsName(c),
                 WaitFor([&] { return viewer.Snapshot().readingColors == c; }, kDeadline) && screenShows(shown[c]));
            if (c == ReadingColors::Off) break;
        }
        // The settings choose reading colours; the key moves on from them; the same settings
        // again leave the key's choice; others replace it.
        Transformations t;
        t.reading_colors = ReadingColors::YellowOnBlack;
        viewer.SetTransformations(t);
        Key("c");
        step("c after the settings' yellow on black",
             WaitFor([&] { return viewer.Snapshot().readingColors == ReadingColors::BlackOnYellow; }, kDeadline));
        viewer.SetTransformations(t);
        step("the same settings keep the key's choice",
             viewer.Snapshot().readingColors == ReadingColors::BlackOnYellow);
        viewer.SetTransformations({});
        step("settings without reading colours", viewer.Snapshot().readingColors == ReadingColors::Off);

        Key("space");
        step("space freezes", WaitFor([&] { return viewer.Snapshot().frozen; }, kDeadline));
        step("the label", WaitFor(labelShown, kDeadline));
        Key("equal");
        step("zoom on the frozen picture",
             WaitFor([&] { return viewer.Snapshot().zoom == 1.5f; }, kDeadline) && screenShows(zoomed) && labelShown());
        Key("space");
        step("space again: live", WaitFor([&] { return !viewer.Snapshot().frozen; }, kDeadline));
        step("no label", WaitFor([&] { return !labelShown(); }, kDeadline));
    });
    for (const auto& [name, held] : steps) EXPECT_TRUE(held) << name;
}

// Every camera opened is asked for the settings' capture size, and the camera in use is asked
// again when the size changes while the viewer runs.
TEST_F(ViewerTest, CaptureSizeIsAskedOfEveryCameraOpenedAndWhenItChanges) {
    test::LogCapture log;
    test::FakeCameraSet cameras{{{0, {640, 480}}, {1, {640, 480}}}, {{1280, 720}, {1920, 1080}, {3840, 2160}}};
    Viewer viewer("Tavlo", cameras.Opener());
    viewer.SetCaptureSize({CaptureSize::Kind::Best, {}});
    viewer.SetWebcamIndex(0);
    const cv::Rect at{100, 50, 640, 480};
    viewer.SetWindow(at);
    const int openedAt = viewer.Snapshot().frameWidth;
    std::vector<std::pair<std::string, bool>> steps;
    auto step = [&](const std::string& name, bool held) { steps.push_back({name, held}); };
    auto delivers = [&](int index, int width) {
        return WaitFor(
            [&] {
                const auto s = viewer.Snapshot();
                return s.webcamIndex == index && s.frameWidth == width;
            },
            kDeadline);
    };
    RunWithScript(viewer, cameras, [&] {
        viewer.SetCaptureSize({CaptureSize::Kind::Exact, {1280, 720}});  // from this thread, as the watcher does
        step("the size changed while running", delivers(0, 1280));
        // 1280 x 720 cut to 640 x 480 around its centre: the corner shows frame pixel (320, 120).
        step("shown at that size",
             WaitFor([&] { return ScreenPixel(at.x, at.y) == cv::Vec3b(320 % 256, 120, 10); }, kDeadline));
        viewer.SetWebcamIndex(1);
        step("another camera opened at it", delivers(1, 1280));
        cameras.Plug(1, false);
        WaitFor([&] { return log.Count("Camera 1 sends no picture; opening it again every 2 s until it does") == 1; },
                kDeadline);
        cameras.Plug(1, true);
        step("opened again at it", WaitFor([&] { return log.Count("Camera 1 delivers 1280x720") == 2; }, kDeadline));
        viewer.SetCaptureSize({});
        step("back to the camera's own size", delivers(1, 640));
    });
    EXPECT_EQ(openedAt, 3840);
    for (const auto& [name, held] : steps) EXPECT_TRUE(held) << name;
    EXPECT_EQ(log.Count("Camera 0 delivers 3840x2160"), 1);
    EXPECT_EQ(log.Count("Camera 0 delivers 1280x720"), 1);
    EXPECT_EQ(log.Count("Camera 1 delivers 640x480"), 1);
}

TEST_F(ViewerTest, ConfigCallbackKeepsStepsThatSucceededBeforeAFailure) {
    test::FakeCameraSet cameras{{{0, {64, 48}}, {1, {64, 48}}}};
    Viewer viewer("Tavlo", cameras.Opener());
    ConfigCallback apply{&viewer};
    apply(nlohmann::json::parse(test::SettingsText(0, 3, {10, 10, 100, 100})));

    // "webcam-index" above the maximum is capped; broken "transformations" fail after it.
    auto doc = nlohmann::json::parse(test::SettingsText(7, 1, {10, 10, 200, 200}));
    doc["transformations"]["inverse"] = 1;
    EXPECT_THROW(apply(doc), nlohmann::json::type_error);
    EXPECT_EQ(viewer.Snapshot().webcamIndex, 1);
    EXPECT_EQ(viewer.Snapshot().window, cv::Rect(10, 10, 100, 100));

    // Broken "window" still changes the adjustments.
    doc = nlohmann::json::parse(test::SettingsText(
        1, 1, {0, 0, 1, 1},
        R"({"color_offset": {"v0": 1, "v1": 2}, "inverse": true, "grayscale": true, "brightness": 3, "contrast": 4})"));
    doc["window"].erase("height");
    EXPECT_THROW(apply(doc), nlohmann::json::out_of_range);
    EXPECT_TRUE(viewer.Snapshot().transformations.grayscale);

    // Zero and negative sizes become one pixel; a negative index opens nothing.
    apply(nlohmann::json::parse(test::SettingsText(-1, 1, {5, 6, 0, -20})));
    EXPECT_EQ(viewer.Snapshot().window, cv::Rect(5, 6, 1, 1));
    EXPECT_EQ(viewer.Snapshot().webcamIndex, 1);  // -1 cannot be opened: the camera stays
}

}  // namespace
}  // namespace tavlo
