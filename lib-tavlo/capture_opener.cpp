/*
 * Opens cameras through OpenCV and finds the last usable index by trial.
 */
#include "capture_opener.h"

namespace tavlo {

CaptureOpener SystemCameras() {
    return [](int index) { return std::make_unique<cv::VideoCapture>(index, cv::CAP_ANY); };
}

int ProbeCameras(const CaptureOpener& open, int held) {
    constexpr int kLastIndex = 9;
    for (int i = 0; i <= kLastIndex; ++i) {
        if (i == held) continue;
        auto capture = open(i);
        const bool opened = capture && capture->isOpened();
        if (capture) capture->release();
        // With cameras 0 and 1, index 2 fails and 1 is returned.
        if (!opened) return i - 1;
    }
    return kLastIndex;
}

}  // namespace tavlo
