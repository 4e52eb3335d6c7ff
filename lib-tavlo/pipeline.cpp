#include "pipeline.h"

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

ContrastCoefficients ContrastFor(float contrast) {
    // The lower bound only keeps the products finite; the picture is flipped long before.
    const float c = std::clamp(contrast, -1.0e6f, 130.0f);
    const float numerator = (c + 127.0f) * 131.0f;
    const float denominator = (131.0f - c) * 127.0f;
    const float f = numerator / denominator;
    const float g = (1.0f - f) * 127.0f;
    return {f, g};
}

namespace {

void ApplyContrast(float contrast, cv::Mat& picture) {
    const ContrastCoefficients k = ContrastFor(contrast);
    const int values = picture.cols * picture.channels();
    for (int r = 0; r < picture.rows; ++r) {
        auto* p = picture.ptr<std::uint8_t>(r);
        for (int i = 0; i < values; ++i) {
            const float product = k.f * static_cast<float>(p[i]);
            p[i] = cv::saturate_cast<std::uint8_t>(product + k.g);
        }
    }
}

}  // namespace

void ApplyAdjustmentSteps(const Transformations& t, cv::Mat& picture) {
    cv::add(picture, t.color_offset, picture);
    if (t.inverse) cv::bitwise_not(picture, picture);
    if (t.grayscale) cv::cvtColor(picture, picture, cv::COLOR_BGR2GRAY);
    if (t.brightness != 0) {
        const double b = t.brightness;
        cv::add(picture, cv::Scalar(b, b, b, 0), picture);
    }
    if (t.contrast != 0) ApplyContrast(t.contrast, picture);
}

Adjustments::Adjustments(const Transformations& t) : settings(t) {
    cv::Mat ramp(1, 256, CV_8UC3);
    cv::Mat grey(1, 256, CV_8UC1);
    for (int v = 0; v < 256; ++v) {
        ramp.at<cv::Vec3b>(0, v) = cv::Vec3b(v, v, v);
        grey.at<std::uint8_t>(0, v) = static_cast<std::uint8_t>(v);
    }
    Transformations colourPart = t;
    Transformations greyPart{};
    if (t.grayscale) {
        // Grey mixes the channels: tables before it for offset and inverse, one after it.
        colourPart.grayscale = false;
        colourPart.brightness = 0;
        colourPart.contrast = 0;
        greyPart.brightness = t.brightness;
        greyPart.contrast = t.contrast;
        greyPart.color_offset = cv::Scalar::all(0);
    }
    ApplyAdjustmentSteps(colourPart, ramp);
    ApplyAdjustmentSteps(greyPart, grey);
    for (int v = 0; v < 256; ++v) {
        const cv::Vec3b out = ramp.at<cv::Vec3b>(0, v);
        for (int c = 0; c < 3; ++c) {
            beforeGrey[c][v] = out[c];
            beforeGreyIdentity = beforeGreyIdentity && out[c] == v;
        }
        afterGrey[v] = grey.at<std::uint8_t>(0, v);
        afterGreyIdentity = afterGreyIdentity && afterGrey[v] == v;
    }
}

namespace {

void LookUp3(const cv::Mat& in, cv::Mat& out, const std::array<std::array<std::uint8_t, 256>, 3>& t) {
    out.create(in.size(), CV_8UC3);
    const std::uint8_t* t0 = t[0].data();
    const std::uint8_t* t1 = t[1].data();
    const std::uint8_t* t2 = t[2].data();
    for (int r = 0; r < in.rows; ++r) {
        const std::uint8_t* s = in.ptr<std::uint8_t>(r);
        std::uint8_t* d = out.ptr<std::uint8_t>(r);
        const int n = in.cols * 3;
        for (int i = 0; i < n; i += 3) {
            const std::uint8_t b = t0[s[i]];
            const std::uint8_t g = t1[s[i + 1]];
            const std::uint8_t rr = t2[s[i + 2]];
            d[i] = b;
            d[i + 1] = g;
            d[i + 2] = rr;
        }
    }
}

void LookUp1(cv::Mat& picture, const std::array<std::uint8_t, 256>& t) {
    const std::uint8_t* table = t.data();
    for (int r = 0; r < picture.rows; ++r) {
        std::uint8_t* p = picture.ptr<std::uint8_t>(r);
        for (int i = 0; i < picture.cols; ++i) p[i] = table[p[i]];
    }
}

}  // namespace

void Adjustments::Apply(const cv::Mat& zoomed, cv::Mat& out) const {
    if (zoomed.empty()) {
        out.release();
        return;
    }
    if (!settings.grayscale) {
        if (beforeGreyIdentity)
            zoomed.copyTo(out);
        else
            LookUp3(zoomed, out, beforeGrey);
        return;
    }
    if (beforeGreyIdentity) {
        cv::cvtColor(zoomed, out, cv::COLOR_BGR2GRAY);
    } else {
        LookUp3(zoomed, scratch, beforeGrey);
        cv::cvtColor(scratch, out, cv::COLOR_BGR2GRAY);
    }
    if (!afterGreyIdentity) LookUp1(out, afterGrey);
}

cv::Rect PlaceOnWindow(cv::Size picture, cv::Size window) {
    const int left = window.width > picture.width ? window.width / 2 - picture.width / 2 : 0;
    const int top = window.height > picture.height ? window.height / 2 - picture.height / 2 : 0;
    return {left, top, std::min(picture.width, window.width), std::min(picture.height, window.height)};
}

void ComposeOnBlack(const cv::Mat& picture, cv::Size window, bool grayscale, cv::Mat& out) {
    out = cv::Mat::zeros(std::max(window.height, 1), std::max(window.width, 1), grayscale ? CV_8UC1 : CV_8UC3);
    if (picture.empty()) return;
    const cv::Rect place = PlaceOnWindow(picture.size(), out.size());
    picture(cv::Rect(0, 0, place.width, place.height)).copyTo(out(place));
}

}  // namespace tavlo
