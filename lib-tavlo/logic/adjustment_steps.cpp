/*
 * Runs the colour steps on a whole picture, each one rounding and saturating to 8 bits before the
 * next starts, so their order is part of the result. ContrastFor turns the contrast setting into a
 * straight line, which the pixel loop then follows. Frames in another format have to pass through
 * ToBgr first, since the grey step needs three channels.
 */
#include "logic/adjustment_steps.h"

#include <algorithm>
#include <cstdint>

#include <opencv2/imgproc.hpp>

namespace tavlo {

// The line turns about 127: f * 127 + g is 127 whatever the setting. Contrast 0 gives f = 1 and g
// = 0, -127 gives f = 0 (every value becomes 127), and lower settings make f negative.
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

// A value of 250 with offset 10 saturates to 255 and inverts to 0; inverted first, it would end at
// 15.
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

const cv::Mat& ToBgr(const cv::Mat& picture, cv::Mat& buffer) {
    if (picture.type() == CV_8UC3) return picture;
    const cv::Mat* eight = &picture;
    cv::Mat scaled;
    if (picture.depth() != CV_8U) {
        // 16-bit values keep their high byte; float pictures are taken as 0..1.
        const double scale = picture.depth() == CV_16U   ? 1.0 / 256
                             : picture.depth() == CV_16S ? 1.0 / 128
                             : picture.depth() >= CV_32F ? 255.0
                                                         : 1.0;
        picture.convertTo(scaled, CV_8U, scale);
        eight = &scaled;
    }
    switch (eight->channels()) {
        case 1:
            cv::cvtColor(*eight, buffer, cv::COLOR_GRAY2BGR);
            break;
        case 3:
            // Sharing the pixels is enough: the buffer's reference keeps them alive after `scaled`
            // goes out of scope.
            if (eight == &scaled)
                buffer = scaled;
            else
                eight->copyTo(buffer);
            break;
        case 4:
            cv::cvtColor(*eight, buffer, cv::COLOR_BGRA2BGR);
            break;
        default: {
            // Two channels: no colour order to go by; the first one is shown in grey.
            cv::Mat first;
            cv::extractChannel(*eight, first, 0);
            cv::cvtColor(first, buffer, cv::COLOR_GRAY2BGR);
            break;
        }
    }
    return buffer;
}

}  // namespace tavlo
