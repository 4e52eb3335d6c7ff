#pragma once
// Zoom and pan as plain arithmetic: the part of the frame a window shows and the size it is
// scaled to, pan limits and the zoom steps of the keys and the wheel.
#include <opencv2/core.hpp>

namespace tavlo {

// What the zoom step needs to know about the view.
struct View {
    cv::Size window;  // client size; sizes below 1 show nothing
    float zoom = 1.0f;
    int panX = 0;
    int panY = 0;
};

// Part of the frame to show and the size it is scaled to.
struct ZoomCrop {
    cv::Rect source;   // inside the frame, at least 1 x 1 when `visible` is not empty
    cv::Size visible;  // never larger than the window
};

ZoomCrop ComputeZoomCrop(cv::Size frame, const View& view);

// Cut out the visible part and scale it bilinearly to its visible size. When no scaling is
// needed the result is a view into `frame`, otherwise it is `buffer`.
cv::Mat ApplyZoom(const cv::Mat& frame, const View& view, cv::Mat& buffer);

// Frame width or height times the zoom, truncated, kept within int range.
int ZoomedLength(int length, float zoom);

// Largest pan offset along one axis: 0 when the zoomed picture fits in the window.
int PanLimit(int frameLength, float zoom, int windowLength);
int ClampToLimit(int pan, int limit);

// Zoom steps of the "-"/"=" keys and of the mouse wheel (single precision, floor 0.1).
float ZoomOut(float zoom);
float ZoomIn(float zoom);
float ZoomByWheel(float zoom, int delta);

}  // namespace tavlo
