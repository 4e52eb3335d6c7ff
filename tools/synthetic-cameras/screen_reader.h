#pragma once
// Reads the synthetic cameras' pictures (synthetic_picture.h) back from the X display, as the
// camera viewer shows them: which camera, which frame, when the frame left the camera.
#include <X11/Xlib.h>

#include <cstdint>
#include <optional>

#include <opencv2/core.hpp>

namespace synthetic {

struct Code {
    unsigned camera;
    unsigned frame;            // modulo 2^16
    std::uint64_t leftCamera;  // microseconds of CLOCK_MONOTONIC, modulo 2^40
};

// How a picture of `frame` size is shown in `window` (screen pixels): centred, at `zoom`, not
// panned, inverted or not.
struct View {
    cv::Rect window;
    cv::Size frame;
    float zoom = 1.0f;
    bool inverse = false;
};

// Microseconds of CLOCK_MONOTONIC, the cameras' clock.
std::uint64_t NowMicros();

class ScreenReader {
public:
    ScreenReader();
    ~ScreenReader();
    ScreenReader(const ScreenReader&) = delete;
    ScreenReader& operator=(const ScreenReader&) = delete;
    bool Open() const { return display != nullptr; }

    // The code band of the frame shown, if a whole one is there.
    std::optional<Code> Read(const View& view);
    // The screen's pixels in `area`, BGR.
    cv::Mat Grab(cv::Rect area);

private:
    Display* display = nullptr;
};

}  // namespace synthetic
