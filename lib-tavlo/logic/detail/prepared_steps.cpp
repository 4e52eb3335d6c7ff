/*
 * Prepares one set of colour settings and applies it to whole pictures or to a few rows. The
 * constructor builds the look-up tables, which define the right result, then derives faster
 * arithmetic and records in flags where it matches them. ApplyInto splits the rows into stripes,
 * and ApplyRows picks the path for each stripe from those flags. Both only read the prepared
 * state, so the stripes can share one object.
 */
#include "logic/detail/prepared_steps.h"

#include <functional>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "logic/detail/grey_pass.h"
#include "logic/detail/row_stripes.h"

namespace tavlo::detail {

PreparedSteps::PreparedSteps(const Transformations& t) : settings(t), reading(t.reading_colors, t.reading_threshold) {
    const StageSettings stages = SplitAtGrey(t);
    tables = TablesFor(stages);
    // The vector path is kept only where it gives every table value.
    beforeGreyFast = ArithmeticFor(stages.beforeGrey);
    afterGreyFast = ArithmeticFor(stages.afterGrey);
    // Column v holds the value v in every channel, so a single Apply on each ramp tries all 256
    // inputs of each channel.
    cv::Mat ramp3(1, 256, CV_8UC3), ramp1(1, 256, CV_8UC1), out3, out1;
    for (int v = 0; v < 256; ++v) {
        ramp3.at<cv::Vec3b>(0, v) = cv::Vec3b(v, v, v);
        ramp1.at<std::uint8_t>(0, v) = static_cast<std::uint8_t>(v);
    }
    beforeGreyFast.Apply(ramp3, out3);
    afterGreyFast.Apply(ramp1, out1);
    // Both start as true, and a single differing value clears the flag for good.
    beforeGreyExact = afterGreyExact = true;
    for (int v = 0; v < 256; ++v) {
        for (int ch = 0; ch < 3; ++ch)
            beforeGreyExact = beforeGreyExact && out3.at<cv::Vec3b>(0, v)[ch] == tables.beforeGrey[ch][v];
        afterGreyExact = afterGreyExact && out1.at<std::uint8_t>(0, v) == tables.afterGrey[v];
    }
    greyLikeOpenCv = GreyLikeOpenCv();
#if defined(__SSE2__)
    // The processor is asked once per process. In a build without SSE2 this block drops out and
    // the three flags below keep their false defaults.
    static const bool avx2 = cv::checkHardwareSupport(CV_CPU_AVX2);
    greyInOnePass = t.grayscale && avx2 && beforeGreyExact && afterGreyExact && greyLikeOpenCv;
    // In colour mode the vector grey pass knows offsets and inversion before grey, nothing else.
    greyVectors = greyInOnePass || (!t.grayscale && avx2 && beforeGreyExact && beforeGreyFast.brightness == 0 &&
                                    !beforeGreyFast.contrast && greyLikeOpenCv);
    // Grey plays no part here, so neither OpenCV's weights nor the stage after grey matter.
    colourAsVectors = !t.grayscale && avx2 && beforeGreyExact;
#endif
}

void PreparedSteps::ApplyInto(const cv::Mat& in, cv::Mat& out, cv::Mat& scratch) const {
    CV_Assert(in.type() == CV_8UC3 && out.size() == in.size() &&
              out.type() == (settings.grayscale ? CV_8UC1 : CV_8UC3));
    // Colour rows are needed only when a colour stage has to run separately before cv::cvtColor.
    const bool colourRows = settings.grayscale && !tables.beforeGreyIdentity && !greyInOnePass;
    // Allocated once before the split, so the stripes only take views of it and none reallocates
    // it while others write.
    if (colourRows) scratch.create(in.size(), CV_8UC3);
    // Every value depends on its own pixel only, so any split of the rows gives the same picture.
    const std::function<void(const cv::Range&)> stripe = [&](const cv::Range& rows) {
        // These are views of the same pixels, not copies, so writing to `to` fills the caller's
        // picture.
        const cv::Mat from = in.rowRange(rows.start, rows.end);
        cv::Mat to = out.rowRange(rows.start, rows.end);
        cv::Mat colour = colourRows ? scratch.rowRange(rows.start, rows.end) : cv::Mat();
        ApplyRows(from, to, colour);
    };
    RowStripes(stripe).Run(in.rows);
}

void PreparedSteps::ApplyRows(const cv::Mat& in, cv::Mat& out, cv::Mat& colour) const {
    auto colourStage = [this](const cv::Mat& from, cv::Mat& to) {
        if (beforeGreyExact)
            beforeGreyFast.Apply(from, to);
        else
            LookUp3(from, to, tables.beforeGrey);
    };
    if (!settings.grayscale) {
        // With nothing to change and `out` being `in`, there is no work left; a separate `out`
        // still needs the copy.
        if (!tables.beforeGreyIdentity)
            colourStage(in, out);
        else if (in.data != out.data)
            in.copyTo(out);
        return;
    }
    if (greyInOnePass) {
        for (int r = 0; r < in.rows; ++r) GreyRow(in.ptr<std::uint8_t>(r), out.ptr<std::uint8_t>(r), in.cols);
        return;
    }
    if (tables.beforeGreyIdentity) {
        // `out` already has the right size and type, so OpenCV writes into the given rows instead
        // of allocating new ones.
        cv::cvtColor(in, out, cv::COLOR_BGR2GRAY);
    } else {
        colourStage(in, colour);
        cv::cvtColor(colour, out, cv::COLOR_BGR2GRAY);
    }
    if (tables.afterGreyIdentity) return;
    // Runs in place on the grey values just written, with the table as fallback when the
    // arithmetic missed any value.
    if (afterGreyExact)
        afterGreyFast.Apply(out, out);
    else
        LookUp1(out, tables.afterGrey);
}

}  // namespace tavlo::detail
