// Asking a camera for a size: what "default", "best" and an exact size ask for, in which
// order, and what the log says, on a stand-in camera that picks the nearest size it lists for
// one it does not, as DirectShow does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camera_capture_size.h"
#include "support.h"

namespace tavlo {
namespace {

using test::FakeCamera;
using test::LogCapture;

const cv::Size kVga{640, 480}, k720{1280, 720}, k1080{1920, 1080}, k1440{2560, 1440}, k4K{3840, 2160};

TEST(CaptureSize, WhatEachSettingAsksForAndWhatTheCameraDelivers) {
    struct Case {
        const char* name;
        std::vector<cv::Size> listed;  // besides 640 x 480, the camera's own size
        CaptureSize wanted;
        std::vector<cv::Size> asked;
        cv::Size delivered;
        std::vector<std::string> log;
    };
    const CaptureSize best{CaptureSize::Kind::Best, {}};
    const auto exact = [](cv::Size s) { return CaptureSize{CaptureSize::Kind::Exact, s}; };
    const Case cases[] = {
        {"default asks nothing", {k720, k1080, k4K}, {}, {}, kVga, {"info Camera 3 delivers 640x480"}},
        {"best on a 4K camera", {k720, k1080, k4K}, best, {k4K}, k4K, {"info Camera 3 delivers 3840x2160"}},
        // Each size it refuses leaves it at the nearest it lists: 1280 x 720 is there when asked for.
        {"best on a camera that stops at 1280 x 720",
         {k720},
         best,
         {k4K, k1440, k1080},
         k720,
         {"info Camera 3 delivers 1280x720"}},
        {"best on a camera of one size: back to it, no warning",
         {},
         best,
         {k4K, k1440, k1080, k720},
         kVga,
         {"info Camera 3 delivers 640x480"}},
        {"best takes 2560 x 1440 before 1920 x 1080",
         {k1080, k1440},
         best,
         {k4K},
         k1440,
         {"info Camera 3 delivers 2560x1440"}},
        {"an exact size it lists",
         {k720, k1080, k4K},
         exact(k1080),
         {k1080},
         k1080,
         {"info Camera 3 delivers 1920x1080"}},
        {"its own size, exactly: nothing to ask", {k720}, exact(kVga), {}, kVga, {"info Camera 3 delivers 640x480"}},
        // DirectShow would leave it at the nearest size it lists, 1280 x 720.
        {"a size it refuses leaves it at its own",
         {k720, k1080},
         exact({1000, 700}),
         {{1000, 700}, kVga},
         kVga,
         {"warning Camera 3 does not deliver 1000x700; it stays at its own size, 640x480",
          "info Camera 3 delivers 640x480"}},
    };
    for (const Case& c : cases) {
        LogCapture log;
        FakeCamera camera(kVga, 10, nullptr, std::chrono::milliseconds(0), nullptr, nullptr, c.listed);
        EXPECT_EQ(ApplyCaptureSize(camera, 3, c.wanted, kVga), c.delivered) << c.name;
        EXPECT_EQ(DeliveredSize(camera), c.delivered) << c.name;
        EXPECT_EQ(camera.Asked(), c.asked) << c.name;
        std::vector<std::string> lines;
        for (const auto& r : log.Records()) lines.push_back(r.level + " " + r.message);
        EXPECT_EQ(lines, c.log) << c.name;
    }
}

TEST(CaptureSize, ADefaultCameraAskedForDefaultAgainGoesBackToItsOwnSize) {
    FakeCamera camera(kVga, 10, nullptr, std::chrono::milliseconds(0), nullptr, nullptr, {k4K});
    ApplyCaptureSize(camera, 0, {CaptureSize::Kind::Best, {}}, kVga);
    EXPECT_EQ(DeliveredSize(camera), k4K);
    // The setting changed back to "default" while the camera runs.
    EXPECT_EQ(ApplyCaptureSize(camera, 0, {}, kVga), kVga);
    EXPECT_EQ(Describe({}), "default");
    EXPECT_EQ(Describe({CaptureSize::Kind::Best, {}}), "best");
    EXPECT_EQ(Describe({CaptureSize::Kind::Exact, k1080}), "1920x1080");
}

}  // namespace
}  // namespace tavlo
