// tavlo.exe as a reader uses it, through the real capture path on the synthetic cameras: the
// camera's sharpest picture ("capture-size"), the reading colours stepped through with "c", and
// the picture frozen with the space bar while the camera goes on delivering.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "logic/frozen_label.h"
#include "logic/no_picture.h"
#include "logic/reading_colors.h"
#include "support.h"
#include "synthetic_cameras.h"
#include "synthetic_picture.h"
#include "win_desk.h"

// Their own namespace: the tests are compiled in batches, with other files' helpers beside them.
namespace tavlo::reading_camera {
namespace {

using namespace std::chrono_literals;
using test::FindViewerWindow;
using test::kDeadline;
using test::WaitFor;

const cv::Rect kWindow{100, 80, 640, 480};
const cv::Size kVga{640, 480}, k720{1280, 720}, k1080{1920, 1080}, k4K{3840, 2160};

// Where the frame's top-left corner lies on the screen at zoom 1, unpanned: its centre is the
// window's (a larger frame is cut around it, a smaller one has bars around it).
cv::Point FrameOrigin(cv::Size frame) {
    return {kWindow.x + kWindow.width / 2 - frame.width / 2, kWindow.y + kWindow.height / 2 - frame.height / 2};
}

// The window shows camera `camera` live as a frame of `frame` size: a frame of it, then another.
// `inverse`: light and dark swapped, as by reading colours with light ink.
bool ShowsLive(int camera, cv::Size frame, bool inverse = false) {
    std::optional<unsigned> first;
    return WaitFor(
        [&] {
            const auto shown = test::ReadShownFrame(FrameOrigin(frame), frame, inverse);
            if (!shown || shown->camera != camera) return false;
            if (!first) first = shown->frame;
            return shown->frame != *first;
        },
        kDeadline);
}

// The fine lines of the test card, as far as the window shows them, have the values of a frame
// of `frame` size pixel for pixel: the picture is that camera size, one camera pixel for each
// screen pixel, not a smaller one enlarged. (At 640 wide the lines are an even grey.)
bool DetailShownAsDrawn(cv::Size frame) {
    int x = 0, y = 0, w = 0, h = 0;
    SyntheticDetailArea(frame.width, frame.height, &x, &y, &w, &h);
    const cv::Point origin = FrameOrigin(frame);
    const cv::Rect patch = cv::Rect(origin.x + x, origin.y + y + h / 2, w, 1) & kWindow;
    if (patch.empty()) return false;
    return WaitFor(
        [&] {
            const cv::Mat row = test::ScreenArea(patch);
            for (int i = 0; i < row.cols; ++i) {
                const int v = SyntheticDetailValue(frame.width, patch.x + i - origin.x);
                if (row.at<cv::Vec3b>(0, i) != cv::Vec3b(v, v, v)) return false;
            }
            return true;
        },
        kDeadline);
}

int CountOf(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

std::string Settings(const nlohmann::json& captureSize, const std::string& transformations = "") {
    auto doc = nlohmann::json::parse(test::SettingsText(0, 0, kWindow, transformations));
    if (!captureSize.is_null()) doc["capture-size"] = captureSize;
    return doc.dump();
}

class WineReadingCamera : public ::testing::Test {
protected:
    void SetUp() override {
        if (!cameras.Available()) GTEST_SKIP() << "the synthetic cameras are not preloaded";
    }
    test::SyntheticCameras cameras;
};

TEST_F(WineReadingCamera, TheCameraIsAskedForTheCaptureSizeOfTheSettings) {
    const std::string all = "fps=30";  // 640x480, 1280x720, 1920x1080 and 3840x2160
    struct Case {
        const char* name;
        std::string camera;
        nlohmann::json captureSize;
        cv::Size shown;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"best on a 4K camera", all, "best", k4K, {"[info] Camera 0 delivers 3840x2160"}},
        {"best on a camera that stops at 1280 x 720",
         "sizes=640x480,1280x720 fps=30",
         "best",
         k720,
         {"[info] Camera 0 delivers 1280x720"}},
        {"an exact size", all, {{"width", 1920}, {"height", 1080}}, k1080, {"[info] Camera 0 delivers 1920x1080"}},
        {"a size it refuses",
         all,
         {{"width", 1000}, {"height", 700}},
         kVga,
         {"[warning] Camera 0 does not deliver 1000x700; it stays at its own size, 640x480",
          "[info] Camera 0 delivers 640x480"}},
        {"no capture size: its own", all, nullptr, kVga, {"[info] Camera 0 delivers 640x480"}},
    };
    for (const Case& c : cases) {
        cameras.Plug(0, c.camera);
        test::RunningViewer tavlo(Settings(c.captureSize));
        EXPECT_TRUE(ShowsLive(0, c.shown)) << c.name;
        EXPECT_TRUE(DetailShownAsDrawn(c.shown)) << c.name;
        EXPECT_EQ(tavlo.End(), 0) << c.name;
        const std::string log = tavlo.place.Log();
        for (const std::string& line : c.log) EXPECT_NE(log.find(line), std::string::npos) << c.name << "\n" << log;
    }
}

// The size applies when it changes while the viewer runs, and again when the camera, pulled out
// and plugged in, is opened anew.
TEST_F(WineReadingCamera, ACaptureSizeChangedWhileRunningAppliesAtOnceAndAfterAReplug) {
    cameras.Plug(0, "fps=30");
    test::RunningViewer tavlo(Settings(nullptr));
    ASSERT_TRUE(ShowsLive(0, kVga));
    test::SaveAtomically(tavlo.place.settings, Settings("best"), 2s);
    EXPECT_TRUE(ShowsLive(0, k4K));
    EXPECT_TRUE(DetailShownAsDrawn(k4K));

    cameras.Unplug(0);
    EXPECT_TRUE(WaitFor([&] { return tavlo.place.Log().find("sends no picture") != std::string::npos; }, kDeadline));
    cameras.Plug(0, "fps=30");
    EXPECT_TRUE(ShowsLive(0, k4K)) << "opened again at the size of the settings";
    EXPECT_TRUE(DetailShownAsDrawn(k4K));

    EXPECT_EQ(tavlo.End(), 0);
    const std::string log = tavlo.place.Log();
    EXPECT_EQ(CountOf(log, "[info] Camera 0 delivers 640x480"), 1) << log;
    EXPECT_EQ(CountOf(log, "[info] Camera 0 delivers 3840x2160"), 2) << log;
}

// "c" steps through every pair of reading colours and back to the camera's own colours: the
// page's ink (the line under its heading) and its paper take the pair's colours.
TEST_F(WineReadingCamera, TheCKeyStepsThroughEveryReadingColourAndBack) {
    cameras.Plug(0, "size=640x480 fps=30 picture=page");
    test::RunningViewer tavlo(Settings(nullptr));
    cv::Point ink, paper;
    SyntheticPageInk(kVga.width, kVga.height, &ink.x, &ink.y);
    SyntheticPagePaper(kVga.width, kVga.height, &paper.x, &paper.y);
    auto shows = [&](cv::Vec3b inkColour, cv::Vec3b paperColour) {
        return WaitFor(
            [&] {
                return test::ScreenPixel(kWindow.x + ink.x, kWindow.y + ink.y) == inkColour &&
                       test::ScreenPixel(kWindow.x + paper.x, kWindow.y + paper.y) == paperColour;
            },
            kDeadline);
    };
    const cv::Vec3b pageInk(kSyntheticInk[0], kSyntheticInk[1], kSyntheticInk[2]);
    cv::Vec3b pagePaper;
    SyntheticPaper(kVga.width, paper.x, pagePaper.val);
    ASSERT_TRUE(ShowsLive(0, kVga));
    ASSERT_TRUE(shows(pageInk, pagePaper));
    ReadingColors colors = ReadingColors::Off;
    do {
        colors = NextReadingColors(colors);
        test::PressKey(FindViewerWindow(), 'C');
        const InkAndPaper pair = colors == ReadingColors::Off ? InkAndPaper{pageInk, pagePaper} : ColorsOf(colors);
        EXPECT_TRUE(shows(pair.ink, pair.paper)) << ReadingColorsName(colors);
        const auto brightness = [](cv::Vec3b c) { return c[0] + c[1] + c[2]; };
        EXPECT_TRUE(ShowsLive(0, kVga, brightness(pair.ink) > brightness(pair.paper))) << ReadingColorsName(colors);
    } while (colors != ReadingColors::Off);
    EXPECT_EQ(tavlo.End(), 0);
}

// Space holds the picture still while the camera goes on delivering: zoom and reading colours
// act on the frame held, the camera's pulling out is noticed and shown once the picture is live.
TEST_F(WineReadingCamera, SpaceFreezesThePictureWhileTheCameraDeliversAndThaws) {
    cameras.Plug(0, "size=640x480 fps=30");
    test::RunningViewer tavlo(Settings(nullptr));
    ASSERT_TRUE(ShowsLive(0, kVga));
    const HWND window = FindViewerWindow();
    cv::Mat label = cv::Mat::zeros(kVga, CV_8UC3);
    const cv::Rect box = DrawFrozenLabel(label);
    ASSERT_FALSE(box.empty());
    auto labelShown = [&] { return cv::norm(test::ScreenArea(box + kWindow.tl()), label(box), cv::NORM_INF) == 0; };
    // Two screenshots with the camera delivering frames in between.
    auto stillWhileFramesArrive = [&] {
        const cv::Mat before = test::ScreenArea(kWindow);
        const unsigned long delivered = cameras.Delivered(0);
        if (!WaitFor([&] { return cameras.Delivered(0) >= delivered + 10; }, kDeadline)) return false;
        return cv::norm(test::ScreenArea(kWindow), before, cv::NORM_INF) == 0;
    };
    auto changesTo = [&](const cv::Mat& from) {
        return WaitFor([&] { return cv::norm(test::ScreenArea(kWindow), from, cv::NORM_INF) != 0; }, kDeadline);
    };

    test::PressKey(window, VK_SPACE);
    EXPECT_TRUE(WaitFor(labelShown, kDeadline)) << "the label";
    EXPECT_TRUE(stillWhileFramesArrive()) << "frozen";
    const cv::Mat frozen = test::ScreenArea(kWindow);
    test::PressKey(window, VK_OEM_PLUS);  // zoom 1.5 on the frozen frame
    EXPECT_TRUE(changesTo(frozen)) << "zoomed";
    EXPECT_TRUE(stillWhileFramesArrive()) << "zoomed and frozen";
    const cv::Mat zoomed = test::ScreenArea(kWindow);
    test::PressKey(window, 'C');  // black on white
    EXPECT_TRUE(changesTo(zoomed)) << "in reading colours";
    EXPECT_TRUE(stillWhileFramesArrive()) << "in reading colours and frozen";
    EXPECT_TRUE(labelShown());

    test::PressKey(window, VK_SPACE);
    EXPECT_TRUE(WaitFor([&] { return !labelShown(); }, kDeadline)) << "thawed: no label";
    const cv::Mat live = test::ScreenArea(kWindow);
    EXPECT_TRUE(changesTo(live)) << "live again";

    // Frozen while the camera is pulled out: the picture stays, and the loss shows once live.
    test::PressKey(window, VK_SPACE);
    EXPECT_TRUE(WaitFor(labelShown, kDeadline));
    const cv::Mat held = test::ScreenArea(kWindow);
    cameras.Unplug(0);
    EXPECT_TRUE(
        WaitFor([&] { return tavlo.place.Log().find("Camera 0 sends no picture") != std::string::npos; }, kDeadline));
    EXPECT_EQ(cv::norm(test::ScreenArea(kWindow), held, cv::NORM_INF), 0) << "still the frozen picture";
    test::PressKey(window, VK_SPACE);
    cv::Mat noPicture;
    DrawNoPicture(kWindow.size(), "Camera 0 sends nothing. Trying again.", noPicture);
    EXPECT_TRUE(WaitFor([&] { return cv::norm(test::ScreenArea(kWindow), noPicture, cv::NORM_INF) == 0; }, kDeadline))
        << "thawed without a camera: no picture";
    EXPECT_EQ(tavlo.End(), 0);
}

}  // namespace
}  // namespace tavlo::reading_camera
