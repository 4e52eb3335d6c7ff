#pragma once
// The synthetic V4L2 cameras that Wine's own capture stack sees in these tests
// (tools/synthetic-cameras, preloaded by ctest), and their pictures read back from the screen.
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

namespace tavlo::test {

// The cameras of this test run, set up through their folder. Every camera is unplugged when
// an object is made and when it goes.
class SyntheticCameras {
public:
    SyntheticCameras();
    ~SyntheticCameras();
    SyntheticCameras(const SyntheticCameras&) = delete;
    SyntheticCameras& operator=(const SyntheticCameras&) = delete;

    // False when the tests run without the preloaded library.
    bool Available() const { return !folder.empty(); }
    // Plugs camera `index` in, or changes it: the words of synthetic_cameras.c.
    void Plug(int index, const std::string& setup = "size=640x480 fps=30");
    // Pulls camera `index` out: open captures of it never deliver again.
    void Unplug(int index);
    // Frames camera `index` has delivered so far (to the one program that reads it).
    unsigned long Delivered(int index) const;

private:
    std::filesystem::path folder;
};

// Background colour of camera `index`'s pictures, BGR.
cv::Vec3b CameraColour(int index);

// What a frame's code band says: which camera, which frame, and when it left the camera.
struct ShownFrame {
    int camera;
    unsigned frame;
    std::uint64_t micros;
};

// The code band of a frame of `frame` size shown one pixel per pixel with its top-left corner at
// `origin` on the screen; nothing when no whole band is there. `inverse`: the picture is shown
// with dark and light swapped (inverted, or in reading colours whose ink is the lighter).
std::optional<ShownFrame> ReadShownFrame(cv::Point origin, cv::Size frame, bool inverse = false);

// The screen's pixels in `area`, BGR.
cv::Mat ScreenArea(cv::Rect area);

}  // namespace tavlo::test
