#include "camera_capture_size.h"

#include "log_macros.h"

namespace tavlo {

namespace {

// Asks for `size` and tells whether the camera now delivers it. A back-end that cannot give it
// may pick another size instead (DirectShow takes the nearest the camera lists).
bool Ask(cv::VideoCapture& capture, cv::Size size) {
    if (DeliveredSize(capture) == size) return true;
    capture.set(cv::CAP_PROP_FRAME_WIDTH, size.width);
    capture.set(cv::CAP_PROP_FRAME_HEIGHT, size.height);
    return DeliveredSize(capture) == size;
}

}  // namespace

cv::Size DeliveredSize(const cv::VideoCapture& capture) {
    return {static_cast<int>(capture.get(cv::CAP_PROP_FRAME_WIDTH)),
            static_cast<int>(capture.get(cv::CAP_PROP_FRAME_HEIGHT))};
}

cv::Size ApplyCaptureSize(cv::VideoCapture& capture, int index, const CaptureSize& wanted, cv::Size own) {
    bool delivered = false;
    if (wanted.kind == CaptureSize::Kind::Best) {
        for (const cv::Size& size : BestCaptureSizes())
            if ((delivered = Ask(capture, size))) break;
    } else if (wanted.kind == CaptureSize::Kind::Exact) {
        delivered = Ask(capture, wanted.size);
        if (!delivered)
            LOG_WARN("Camera {} does not deliver {}; it stays at its own size, {}", index, SizeText(wanted.size),
                     SizeText(own));
    }
    // "default", and a size the camera refused: its own size, whatever it took instead.
    if (!delivered && !own.empty()) Ask(capture, own);
    const cv::Size size = DeliveredSize(capture);
    LOG_INFO("Camera {} delivers {}x{}", index, size.width, size.height);
    return size;
}

}  // namespace tavlo
