#pragma once
// The one place cameras are opened, so a stand-in can replace the real cameras.
#include <functional>
#include <memory>

#include <opencv2/videoio.hpp>

namespace tavlo {

// Opens camera `index`; the result may be null or not open when there is no such camera.
using CaptureOpener = std::function<std::unique_ptr<cv::VideoCapture>(int index)>;

// Cameras of this machine, with automatic choice of the capture back-end.
CaptureOpener SystemCameras();

// Highest usable camera index: the index before the first one that does not open
// (-1 without cameras, at most 9). Each probe is released before the next is opened.
// `held` is the camera the caller has open: it counts as present and is not opened again,
// since some back-ends share one device between captures of an index and stop it for all of
// them when any one is released.
int ProbeCameras(const CaptureOpener& open, int held = -1);

}  // namespace tavlo
