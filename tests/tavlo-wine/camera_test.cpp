// tavlo.exe with cameras, through the real capture path: OpenCV's DirectShow back-end, Wine's
// own DirectShow and V4L2 capture, and the synthetic cameras preloaded into Wine
// (synthetic_cameras.c). Their 640 x 480 pictures fill the window at zoom 1, so what the window
// shows is read back pixel for pixel: which camera, which frame.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <set>

#include <nlohmann/json.hpp>

#include "logic/no_picture.h"
#include "support.h"
#include "synthetic_cameras.h"
#include "win_desk.h"

namespace tavlo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::FindViewerWindow;
using test::WaitFor;

using test::kDeadline;
const cv::Rect kWindow{100, 80, 640, 480};

std::optional<test::ShownFrame> Shown() { return test::ReadShownFrame(kWindow.tl(), kWindow.size()); }

cv::Vec3b CentrePixel() { return test::ScreenPixel(kWindow.x + kWindow.width / 2, kWindow.y + kWindow.height / 2); }

// The window shows camera `camera` live: its colour, and a frame of it followed by another.
bool ShowsLive(int camera) {
    std::optional<unsigned> first;
    return WaitFor(
        [&] {
            const auto shown = Shown();
            if (!shown || shown->camera != camera || CentrePixel() != test::CameraColour(camera)) return false;
            if (!first) first = shown->frame;
            return shown->frame != *first;
        },
        kDeadline);
}

// The window shows the "no picture" screen for camera `camera`, every pixel of it.
bool ShowsNoPicture(int camera) {
    cv::Mat expected;
    DrawNoPicture(kWindow.size(), "Camera " + std::to_string(camera) + " sends nothing. Trying again.", expected);
    return WaitFor([&] { return cv::norm(test::ScreenArea(kWindow), expected, cv::NORM_INF) == 0; }, kDeadline);
}

using Running = test::RunningViewer;

std::string Settings(int index, int maxIndex) { return test::SettingsText(index, maxIndex, kWindow); }

class WineCameraTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!cameras.Available()) GTEST_SKIP() << "the synthetic cameras are not preloaded";
    }
    test::SyntheticCameras cameras;
};

// The start-up probe must not open the camera the viewer already shows: DirectShow shares one
// device between both captures and the probe's release stopped it for the viewer too.
TEST_F(WineCameraTest, TwoCamerasThePictureStaysLiveAfterStartUpAndTheSettingsChooseTheCamera) {
    cameras.Plug(0);
    cameras.Plug(1);
    auto doc = nlohmann::json::parse(Settings(0, 0));
    doc["zz-kept"] = "by the rewrite";
    Running tavlo(doc.dump());

    ASSERT_TRUE(ShowsLive(0));
    EXPECT_TRUE(WaitFor(
        [&] {
            const std::string text = test::ReadFile(tavlo.place.settings);
            return nlohmann::json::accept(text) && nlohmann::json::parse(text)["max-webcam-index"] == 1;
        },
        kDeadline));
    auto expected = doc;
    expected["max-webcam-index"] = 1;
    EXPECT_EQ(nlohmann::json::parse(test::ReadFile(tavlo.place.settings)), expected);

    // Frames keep arriving until 10 s after the start, all of camera 0.
    std::set<unsigned> frames;
    int others = 0;
    while (Clock::now() < tavlo.started + 10s) {
        if (const auto shown = Shown()) {
            frames.insert(shown->frame);
            if (shown->camera != 0) ++others;
        }
    }
    EXPECT_GT(frames.size(), 20u) << "frames seen in the first 10 s";
    EXPECT_EQ(others, 0);
    EXPECT_TRUE(ShowsLive(0)) << "10 s after the start";

    test::SaveAtomically(tavlo.place.settings, Settings(1, 1), 2s);
    EXPECT_TRUE(ShowsLive(1));

    EXPECT_EQ(tavlo.End(), 0);
    const std::string log = tavlo.place.Log();
    EXPECT_NE(log.find("[info] Probed the cameras in "), std::string::npos) << log;
    EXPECT_EQ(log.find("Could not open video capture"), std::string::npos) << log;
    EXPECT_EQ(log.find("sends no picture"), std::string::npos) << log;
}

TEST_F(WineCameraTest, AnUnpluggedCameraShowsNoPictureAndComesBackWhenPluggedInAgain) {
    cameras.Plug(0);
    Running tavlo(Settings(0, 0));
    ASSERT_TRUE(ShowsLive(0));
    const HWND window = FindViewerWindow();

    cameras.Unplug(0);
    const auto unplugged = Clock::now();
    EXPECT_TRUE(ShowsNoPicture(0));
    std::printf("no picture shown %lld ms after the camera was unplugged\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - unplugged).count()));

    cameras.Plug(0);
    EXPECT_TRUE(ShowsLive(0));
    EXPECT_EQ(FindViewerWindow(), window) << "the same window";
    EXPECT_FALSE(tavlo.program->Ended());

    EXPECT_EQ(tavlo.End(), 0);
    const std::string log = tavlo.place.Log();
    EXPECT_NE(log.find("[warning] Camera 0 sends no picture; opening it again every 2 s until it does"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[info] Camera 0 delivers pictures again"), std::string::npos) << log;
}

// Closing the window in any of the ways Windows offers ends the program as Escape does.
TEST_F(WineCameraTest, ClosingTheWindowEndsTheProgramWithStatusZero) {
    struct Case {
        const char* name;
        bool camera;
        std::function<void(HWND)> close;
    };
    const Case cases[] = {
        {"WM_CLOSE", true, [](HWND w) { PostMessageW(w, WM_CLOSE, 0, 0); }},
        {"Close on the taskbar (SC_CLOSE)", false, [](HWND w) { PostMessageW(w, WM_SYSCOMMAND, SC_CLOSE, 0); }},
        {"Alt+F4", true,
         [](HWND w) {
             SetForegroundWindow(w);
             INPUT keys[4]{};
             for (INPUT& k : keys) k.type = INPUT_KEYBOARD;
             keys[0].ki.wVk = keys[3].ki.wVk = VK_MENU;
             keys[1].ki.wVk = keys[2].ki.wVk = VK_F4;
             keys[2].ki.dwFlags = keys[3].ki.dwFlags = KEYEVENTF_KEYUP;
             SendInput(4, keys, sizeof(INPUT));
         }},
    };
    for (const Case& c : cases) {
        if (c.camera)
            cameras.Plug(0);
        else
            cameras.Unplug(0);
        Running tavlo(Settings(0, 0));
        if (c.camera)
            EXPECT_TRUE(ShowsLive(0)) << c.name;
        else
            EXPECT_TRUE(WaitFor([] { return test::Facts(FindViewerWindow()).client == kWindow; }, kDeadline));
        c.close(FindViewerWindow());
        const bool ended = WaitFor([&] { return tavlo.program->Ended(); }, kDeadline);
        EXPECT_TRUE(ended) << c.name;
        if (!ended) continue;
        EXPECT_EQ(tavlo.program->Wait(), 0) << c.name;
        EXPECT_NE(tavlo.place.Log().find("[info] The window was closed"), std::string::npos) << c.name;
    }
}

TEST_F(WineCameraTest, ACameraThatStopsDuringStartUpShowsNoPictureUntilItDeliversAgain) {
    // Three frames on each opening, then it fails as an unplugged camera does: the viewer's
    // opening at start-up sees them, the loop soon none.
    cameras.Plug(0, "size=640x480 fps=30 frames=3");
    Running tavlo(Settings(0, 0));
    EXPECT_TRUE(ShowsNoPicture(0));
    cameras.Plug(0, "size=640x480 fps=30");
    EXPECT_TRUE(ShowsLive(0));
    EXPECT_EQ(tavlo.End(), 0);
}

// Frames larger or smaller than the camera announced reach the program through Wine's capture
// filter at the announced size, with whatever bytes came: the program shows them and goes on,
// and shows the camera's picture again once its frames are right.
TEST_F(WineCameraTest, FramesOfAnotherSizeThanAnnouncedDoNotStopTheProgram) {
    cameras.Plug(0);
    Running tavlo(Settings(0, 0));
    ASSERT_TRUE(ShowsLive(0));
    for (const char* setup :
         {"size=640x480 deliver=1280x720", "size=640x480 deliver=320x240", "size=640x480 deliver=1x1"}) {
        cameras.Plug(0, setup);
        const unsigned long before = cameras.Delivered(0);
        EXPECT_TRUE(WaitFor([&] { return cameras.Delivered(0) >= before + 10; }, kDeadline)) << setup;
        EXPECT_FALSE(tavlo.program->Ended()) << setup;
    }
    cameras.Plug(0);
    EXPECT_TRUE(ShowsLive(0));
    EXPECT_EQ(tavlo.End(), 0);
}

}  // namespace
}  // namespace tavlo
