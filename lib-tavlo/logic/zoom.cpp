#include "logic/zoom.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <opencv2/imgproc.hpp>

namespace tavlo {

namespace {

// Zoomed lengths stay well inside int so the offsets around them cannot overflow.
constexpr float kMaxZoomedLength = 1.0e9f;

struct AxisCrop {
    int start;
    int length;
    int visible;
};

AxisCrop CropAxis(int frameLength, int windowLength, float zoom, int pan) {
    const int zoomed = ZoomedLength(frameLength, zoom);
    const int visible = std::max(0, std::min(zoomed, windowLength));
    if (visible == 0 || frameLength <= 0) return {0, 0, 0};
    const std::int64_t centring = windowLength > visible ? windowLength / 2 - visible / 2 : 0;
    const std::int64_t startZoomed = std::int64_t{pan} + zoomed / 2 - visible / 2 - centring;
    int start = static_cast<int>(std::ceil(static_cast<float>(startZoomed) / zoom));
    if (!(start > 0)) start = 0;
    // At least one source pixel, even when the zoom is larger than the window.
    int length = static_cast<int>(std::floor(static_cast<float>(visible) / zoom));
    length = std::clamp(length, 1, frameLength);
    // At the largest pan with an odd window size the crop can reach one pixel past the
    // edge: move it back inside.
    start = std::min(start, frameLength - length);
    return {start, length, visible};
}

}  // namespace

int ZoomedLength(int length, float zoom) {
    const float zoomed = static_cast<float>(length) * zoom;
    if (!(zoomed > 0.0f)) return 0;
    return static_cast<int>(std::min(zoomed, kMaxZoomedLength));
}

ZoomCrop ComputeZoomCrop(cv::Size frame, const View& view) {
    const AxisCrop x = CropAxis(frame.width, view.window.width, view.zoom, view.panX);
    const AxisCrop y = CropAxis(frame.height, view.window.height, view.zoom, view.panY);
    if (x.visible == 0 || y.visible == 0) return {};
    return {{x.start, y.start, x.length, y.length}, {x.visible, y.visible}};
}

cv::Mat ApplyZoom(const cv::Mat& frame, const View& view, cv::Mat& buffer) {
    const ZoomCrop crop = ComputeZoomCrop(frame.size(), view);
    if (crop.visible.empty()) return {};
    // Same size: resizing would only copy.
    if (crop.source.size() == crop.visible) return frame(crop.source);
    cv::resize(frame(crop.source), buffer, crop.visible, 0, 0, cv::INTER_LINEAR);
    return buffer;
}

int PanLimit(int frameLength, float zoom, int windowLength) {
    const int zoomed = ZoomedLength(frameLength, zoom);
    if (zoomed < windowLength) return 0;
    return zoomed / 2 - windowLength / 2;
}

int ClampToLimit(int pan, int limit) {
    if (pan > limit) return limit;
    if (pan < -limit) return -limit;
    return pan;
}

float ZoomOut(float zoom) {
    const float step = zoom <= 1.0f ? 0.1f : 0.5f;
    return std::max(zoom - step, 0.1f);
}

float ZoomIn(float zoom) {
    const float step = zoom < 1.0f ? 0.1f : 0.5f;
    return std::max(zoom + step, 0.1f);
}

float ZoomByWheel(float zoom, int delta) {
    const float step = (zoom < 1.0f || (zoom == 1.0f && delta < 0)) ? static_cast<float>(delta) / 1200.0f
                                                                    : static_cast<float>(delta) / 240.0f;
    return std::max(zoom + step, 0.1f);
}

}  // namespace tavlo
