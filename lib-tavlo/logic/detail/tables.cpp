/*
 * Turns adjustment settings into look-up tables and applies them to pictures. SplitAtGrey divides
 * the settings where the channels are mixed, TablesFor runs each part on all 256 values, and
 * LookUp3 and LookUp1 replace a picture's values by the results. The grey conversion itself is in
 * neither table, so a caller has to do it between the two.
 */
#include "logic/detail/tables.h"

#include "logic/adjustment_steps.h"

namespace tavlo::detail {

StageSettings SplitAtGrey(const Transformations& t) {
    Transformations colourPart = t;
    Transformations greyPart{};
    if (t.grayscale) {
        // Grey mixes the channels: tables before it for offset and inverse, one after it.
        colourPart.grayscale = false;
        // Brightness and contrast move to the grey part and are cleared here, or they would be
        // applied twice. Without grey, the colour part keeps all the settings.
        colourPart.brightness = 0;
        colourPart.contrast = 0;
        greyPart.brightness = t.brightness;
        greyPart.contrast = t.contrast;
        greyPart.color_offset = cv::Scalar::all(0);
    }
    return {colourPart, greyPart};
}

StageTables TablesFor(const StageSettings& stages) {
    StageTables tables;
    cv::Mat ramp(1, 256, CV_8UC3);
    cv::Mat grey(1, 256, CV_8UC1);
    // Column v holds v in each channel, so after the steps column v is the table entry for v. This
    // needs steps that treat a channel on its own, which is why grayscale is cleared before the
    // split.
    for (int v = 0; v < 256; ++v) {
        ramp.at<cv::Vec3b>(0, v) = cv::Vec3b(v, v, v);
        grey.at<std::uint8_t>(0, v) = static_cast<std::uint8_t>(v);
    }
    ApplyAdjustmentSteps(stages.beforeGrey, ramp);
    ApplyAdjustmentSteps(stages.afterGrey, grey);
    for (int v = 0; v < 256; ++v) {
        const cv::Vec3b out = ramp.at<cv::Vec3b>(0, v);
        for (int c = 0; c < 3; ++c) {
            tables.beforeGrey[c][v] = out[c];
            // One changed value in one channel clears the flag for good, so it stays true only if
            // all three tables change nothing.
            tables.beforeGreyIdentity = tables.beforeGreyIdentity && out[c] == v;
        }
        tables.afterGrey[v] = grey.at<std::uint8_t>(0, v);
        tables.afterGreyIdentity = tables.afterGreyIdentity && tables.afterGrey[v] == v;
    }
    return tables;
}

void LookUp3(const cv::Mat& in, cv::Mat& out, const std::array<Table, 3>& t) {
    // `create` keeps a matrix that already has this size and type, so `out` may be `in` itself or
    // a view into a larger picture.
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

void LookUp1(cv::Mat& picture, const Table& t) {
    const std::uint8_t* table = t.data();
    // Row pointers are fetched one by one because a view's rows need not follow each other in
    // memory.
    for (int r = 0; r < picture.rows; ++r) {
        std::uint8_t* p = picture.ptr<std::uint8_t>(r);
        for (int i = 0; i < picture.cols; ++i) p[i] = table[p[i]];
    }
}

}  // namespace tavlo::detail
