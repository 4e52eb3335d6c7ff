// The real window under Xvfb, driven with real keys and mouse through xdotool, on synthetic
// cameras. The loop runs on the main thread; a helper thread acts and observes.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include <fmt/format.h>

#include "config/config.h"
#include "dpi_awareness.h"
#include "program.h"
#include "support.h"
#include "tavlo.h"

namespace tavlo {
namespace {

using namespace std::chrono_literals;
using test::FindWindow;
using test::ScreenPixel;
using test::Shell;
using test::WaitFor;

void Keys(const std::string& keys) {
    Shell(fmt::format("xdotool search --name '^Tavlo$' key --delay 80 {}", keys));
    std::this_thread::sleep_for(150ms);
}

bool WindowAt(cv::Rect r) {
    const auto g = FindWindow("Tavlo");
    return g.found && g.x == r.x && g.y == r.y && g.width == r.width && g.height == r.height;
}

// Runs the viewer's loop here and `script` on a helper thread that ends it with Escape.
void RunWithScript(Viewer& viewer, const std::function<void()>& script) {
    std::thread helper([&] {
        script();
        Keys("Escape");
    });
    viewer.CaptureWebcam();
    helper.join();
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
    std::string properties;
    cv::Vec3b corner, beforeCorner, farCorner, pastFarCorner, bar;
    RunWithScript(viewer, [&] {
        WaitFor([&] { return WindowAt(at); }, 3s);
        std::this_thread::sleep_for(500ms);
        properties = Shell("xprop -name Tavlo _NET_WM_STATE _MOTIF_WM_HINTS").output;
        corner = ScreenPixel(100 + 320, 50 + 120);
        beforeCorner = ScreenPixel(100 + 319, 50 + 120);
        farCorner = ScreenPixel(100 + 320 + 639, 50 + 120 + 479);
        pastFarCorner = ScreenPixel(100 + 320 + 640, 50 + 120 + 479);
        bar = ScreenPixel(100 + 640, 50 + 60);
    });
    EXPECT_TRUE(WindowAt(at));
    EXPECT_NE(properties.find("_NET_WM_STATE(ATOM) = _NET_WM_STATE_ABOVE"), std::string::npos) << properties;
    EXPECT_NE(properties.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0"), std::string::npos) << properties;
    // Camera 0's pattern: pixel (x, y) is (x % 256, y % 256, 10).
    EXPECT_EQ(corner, cv::Vec3b(0, 0, 10));
    EXPECT_EQ(farCorner, cv::Vec3b(639 % 256, 479 % 256, 10));
    EXPECT_EQ(beforeCorner, cv::Vec3b(0, 0, 0));
    EXPECT_EQ(pastFarCorner, cv::Vec3b(0, 0, 0));
    EXPECT_EQ(bar, cv::Vec3b(0, 0, 0));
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
    cv::Vec3b centre;
    // One key at a time, waiting for it to take effect: the toolkit keeps only the last key
    // between two reads, so keys sent faster than a loaded machine loops would be lost.
    auto press = [&](const std::string& key, int times) {
        for (int i = 0; i < times; ++i) {
            const auto before = viewer.Snapshot();
            Shell(fmt::format("xdotool search --name '^Tavlo$' key {}", key));
            WaitFor([&] {
                const auto now = viewer.Snapshot();
                return now.zoom != before.zoom || now.panX != before.panX || now.panY != before.panY;
            }, 400ms);
        }
    };
    auto note = [&] {
        const auto s = viewer.Snapshot();
        seen.push_back({s.zoom, s.panX, s.panY});
    };
    RunWithScript(viewer, [&] {
        WaitFor([&] { return WindowAt({0, 0, 1280, 720}); }, 3s);
        std::this_thread::sleep_for(300ms);
        centre = ScreenPixel(0, 0);  // frame pixel (320, 180)
        press("Left", 8);
        note();  // 0: -320
        press("Right", 15);
        press("Up", 5);
        note();  // 1: 320, -180
        press("equal", 2);
        note();  // 2: zoom 2.0
        press("Right", 30);
        press("Down", 18);
        note();  // 3: 1280, 720
        press("minus", 2);
        note();  // 4: back at 1.0, pan clamped to 320, 180
        press("minus", 8);
        note();  // 5
        press("minus", 1);
        note();  // 6
        press("minus", 1);
        note();  // 7
    });
    ASSERT_EQ(seen.size(), 8u);
    EXPECT_EQ(centre, cv::Vec3b(320 % 256, 180 % 256, 10));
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
    EXPECT_EQ(seen[7].zoom, 0.1f);
}

TEST_F(ViewerTest, WheelNotchesAndDragWithoutAJump) {
    test::FakeCameraSet cameras{{{0, {1920, 1080}}}};
    Viewer viewer("Tavlo", cameras.Opener());
    viewer.SetWebcamIndex(0);
    viewer.SetWindow({0, 0, 1280, 720});
    std::vector<Viewer::State> seen;
    auto mouse = [](const std::string& action) {
        Shell("xdotool " + action);
        std::this_thread::sleep_for(150ms);
    };
    RunWithScript(viewer, [&] {
        WaitFor([&] { return WindowAt({0, 0, 1280, 720}); }, 3s);
        std::this_thread::sleep_for(300ms);
        // Drag first: Qt's own view zooms on the wheel as well, which scales pointer positions.
        mouse("mousemove 600 400");
        mouse("mousedown 1");
        mouse("mousemove 650 420");  // first move: only remembered
        seen.push_back(viewer.Snapshot());
        mouse("mousemove 600 400");
        seen.push_back(viewer.Snapshot());
        mouse("mouseup 1");
        mouse("mousemove 500 300");  // not dragging any more
        seen.push_back(viewer.Snapshot());
        mouse("click 5");
        seen.push_back(viewer.Snapshot());  // 0.9
        mouse("click 4");
        seen.push_back(viewer.Snapshot());  // back to 1.0
        mouse("click 4");
        seen.push_back(viewer.Snapshot());  // 1.5
    });
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen[0].panX, 0);
    EXPECT_EQ(seen[0].panY, 0);
    EXPECT_EQ(seen[1].panX, 50);  // the picture follows the pointer
    EXPECT_EQ(seen[1].panY, 20);
    EXPECT_EQ(seen[2].panX, 50);
    EXPECT_EQ(seen[2].panY, 20);
    EXPECT_EQ(seen[3].zoom, 0.89999998f);
    EXPECT_EQ(seen[4].zoom, 1.0f);
    EXPECT_EQ(seen[5].zoom, 1.5f);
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
    std::string properties;
    bool placedAgain = false;
    RunWithScript(viewer, [&] {
        WaitFor([&] { return WindowAt(at); }, 3s);
        dpi.NotifyScaleChange();
        WaitFor([&] { return log.Count("Recreating window") == 1; }, 3s);
        placedAgain = WaitFor([&] { return WindowAt(at); }, 3s);
        std::this_thread::sleep_for(300ms);
        properties = Shell("xprop -name Tavlo _NET_WM_STATE _MOTIF_WM_HINTS").output;
    });
    EXPECT_EQ(log.Count("Recreating window"), 1);
    EXPECT_TRUE(placedAgain);
    EXPECT_NE(properties.find("_NET_WM_STATE_ABOVE"), std::string::npos) << properties;
    EXPECT_NE(properties.find("= 0x2, 0x0"), std::string::npos) << properties;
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

    auto save = [&](const std::string& text) {
        test::WriteFile(path, text);
        std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() + 2s);
    };
    bool moved = false;
    bool camera1Released = false, camera0ReleasedAfterSwitch = false;
    cv::Vec3b camera1Pixel, keptPixel;
    Viewer::State afterFailure{};
    RunWithScript(viewer, [&] {
        WaitFor([&] { return WindowAt({0, 0, 640, 480}); }, 3s);
        save(test::SettingsText(0, 5, {300, 200, 320, 240}));
        const auto start = std::chrono::steady_clock::now();
        moved = WaitFor([&] { return WindowAt({300, 200, 320, 240}); }, 3s);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1800ms);

        save(test::SettingsText(1, 5, {300, 200, 320, 240}));
        WaitFor([&] { return viewer.Snapshot().webcamIndex == 1; }, 3s);
        camera0ReleasedAfterSwitch = cameras.released[0]->load();
        camera1Released = cameras.released[1]->load();
        std::this_thread::sleep_for(300ms);
        camera1Pixel = ScreenPixel(300, 200);  // 640x480 cut to 320x240 around the centre

        save(test::SettingsText(4, 5, {300, 200, 320, 240}));
        WaitFor([&] { return log.Count("Could not open video capture") == 1; }, 3s);
        std::this_thread::sleep_for(300ms);
        afterFailure = viewer.Snapshot();
        keptPixel = ScreenPixel(300, 200);
    });
    EXPECT_TRUE(moved);
    EXPECT_TRUE(camera0ReleasedAfterSwitch);
    EXPECT_FALSE(camera1Released);
    EXPECT_EQ(camera1Pixel, cv::Vec3b(160, 120, 20));
    EXPECT_EQ(log.Count("Could not open video capture"), 1);
    EXPECT_EQ(afterFailure.webcamIndex, 1);
    EXPECT_EQ(keptPixel, cv::Vec3b(160, 120, 20));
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
    doc = nlohmann::json::parse(test::SettingsText(1, 1, {0, 0, 1, 1}, R"({"color_offset": {"v0": 1, "v1": 2}, "inverse": true, "grayscale": true, "brightness": 3, "contrast": 4})"));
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
