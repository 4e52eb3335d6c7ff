#include "logic/pipeline.h"

#include <algorithm>
#include <cstdint>
#include <functional>

#include <opencv2/imgproc.hpp>

#include "logic/detail/prepared_steps.h"
#include "logic/detail/reading_rows.h"
#include "logic/detail/row_stripes.h"
#include "logic/detail/scaler.h"

namespace tavlo {

cv::Rect PlaceOnWindow(cv::Size picture, cv::Size window) {
    const int left = window.width > picture.width ? window.width / 2 - picture.width / 2 : 0;
    const int top = window.height > picture.height ? window.height / 2 - picture.height / 2 : 0;
    return {left, top, std::min(picture.width, window.width), std::min(picture.height, window.height)};
}

cv::Rect FitWindowToScreen(cv::Rect window, cv::Size screen) {
    if (screen.width > 0) window.width = std::min(window.width, screen.width);
    if (screen.height > 0) window.height = std::min(window.height, screen.height);
    return window;
}

void ComposeOnBlack(const cv::Mat& picture, cv::Size window, bool grayscale, cv::Mat& out) {
    out = cv::Mat::zeros(std::max(window.height, 1), std::max(window.width, 1), grayscale ? CV_8UC1 : CV_8UC3);
    if (picture.empty()) return;
    const cv::Rect place = PlaceOnWindow(picture.size(), out.size());
    picture(cv::Rect(0, 0, place.width, place.height)).copyTo(out(place));
}

namespace {

// Black around `place`: the rows above and below it and the columns beside it. The picture
// inside is written whole on every frame, so only these need clearing.
void ClearAround(cv::Mat& picture, cv::Rect place) {
    const cv::Scalar black = cv::Scalar::all(0);
    picture.rowRange(0, place.y).setTo(black);
    picture.rowRange(place.y + place.height, picture.rows).setTo(black);
    cv::Mat band = picture.rowRange(place.y, place.y + place.height);
    band.colRange(0, place.x).setTo(black);
    band.colRange(place.x + place.width, picture.cols).setTo(black);
}

// Scale `source` into `target` (its size) and adjust it there, rows split across the threads.
void ScaleAndAdjust(const cv::Mat& source, cv::Mat& target, const detail::PreparedSteps& steps) {
    const bool alone = steps.LeavesColourAlone();
    const bool grey = steps.Settings().grayscale;
    // Grey in one pass reads each colour from a row of its own: no sorting of pixel bytes.
    const bool planes = grey && steps.GreyInOnePass();
    const detail::BilinearScale scale(source.size(), target.size(), planes);
    const int width = target.cols;
    // Colour steps done as each scaled row is stored, where they can be.
    const detail::Arithmetic* stage = grey || alone ? nullptr : steps.ColourStageAsVectors();
    const std::function<void(const cv::Range&)> stripe = [&](const cv::Range& range) {
        // Each thread keeps its scratch from stripe to stripe and frame to frame: taken and
        // freed for every stripe, it went back to the system and was faulted in again.
        thread_local detail::BilinearScale::Lines lines;
        thread_local cv::Mat block;
        lines.Forget();
        for (int begin = range.start; begin < range.end; begin += detail::kRowsPerBlock) {
            const int end = std::min(begin + detail::kRowsPerBlock, range.end);
            cv::Mat rows = target.rowRange(begin, end);
            if (planes) {
                block.create(end - begin, 3 * width, CV_8UC1);
                scale.ScaleRows(source, begin, end, block, lines);
                for (int r = 0; r < end - begin; ++r) {
                    const std::uint8_t* row = block.ptr<std::uint8_t>(r);
                    steps.GreyOfPlanes(row, row + width, row + 2 * width, rows.ptr<std::uint8_t>(r), width);
                }
            } else if (grey) {
                block.create(end - begin, target.cols, CV_8UC3);
                scale.ScaleRows(source, begin, end, block, lines);
                steps.ApplyRows(block, rows, block);
            } else {
                scale.ScaleRows(source, begin, end, rows, lines, stage);
                if (!alone && !stage) steps.ApplyRows(rows, rows, block);
            }
        }
    };
    detail::RowStripes(stripe).Run(target.rows, detail::kScaledRowsPerStripe);
}

}  // namespace

cv::Mat RenderWindowPicture(const cv::Mat& frame, const View& view, const Adjustments& adjustments,
                            FrameBuffers& buffers) {
    const detail::PreparedSteps& steps = adjustments.Prepared();
    const bool grey = steps.Settings().grayscale;
    const bool reading = steps.Reading().On();
    const bool oneChannel = ShowsGrey(steps.Settings());
    buffers.inkBelow = -1;
    if (frame.type() != CV_8UC3 || (reading && !steps.GreyOfEveryPixel())) {
        // Such frames are scaled before they become blue-green-red: the separate steps keep that order.
        adjustments.Apply(ApplyZoom(frame, view, buffers.zoomed), buffers.adjusted, &buffers.inkBelow);
        ComposeOnBlack(buffers.adjusted, view.window, oneChannel, buffers.window);
        return buffers.window;
    }
    const ZoomCrop crop = ComputeZoomCrop(frame.size(), view);
    const cv::Size size(std::max(view.window.width, 1), std::max(view.window.height, 1));
    const bool scaled = crop.source.size() != crop.visible;
    if (!crop.visible.empty() && !scaled && crop.visible == size && steps.LeavesColourAlone())
        return frame(crop.source);

    cv::Mat& picture = buffers.window;
    picture.create(size, oneChannel ? CV_8UC1 : CV_8UC3);
    if (crop.visible.empty()) {
        picture.setTo(cv::Scalar::all(0));
        return picture;
    }
    // The visible part is never larger than the window, so its place has its size.
    const cv::Rect place = PlaceOnWindow(crop.visible, size);
    ClearAround(picture, place);
    cv::Mat target = picture(place);
    const cv::Mat source = frame(crop.source);
    if (reading) {
        // Shrinking goes through cv::resize: the scaled colours go to their place first.
        const bool enlarged = scaled && detail::BilinearScale::Handles(source.size(), crop.visible);
        if (scaled && !enlarged) cv::resize(source, target, crop.visible, 0, 0, cv::INTER_LINEAR);
        buffers.inkBelow = detail::ReadInto(scaled && !enlarged ? target : source, target, steps, buffers.sample);
        return picture;
    }
    if (scaled && detail::BilinearScale::Handles(source.size(), crop.visible)) {
        ScaleAndAdjust(source, target, steps);
        return picture;
    }
    if (!grey) {
        if (scaled) cv::resize(source, target, crop.visible, 0, 0, cv::INTER_LINEAR);
        if (!steps.LeavesColourAlone())
            adjustments.ApplyInto(scaled ? target : source, target);
        else if (!scaled)
            source.copyTo(target);
        return picture;
    }
    // The scaled picture still has three channels, so it cannot be scaled into its place.
    if (scaled) cv::resize(source, buffers.zoomed, crop.visible, 0, 0, cv::INTER_LINEAR);
    adjustments.ApplyInto(scaled ? buffers.zoomed : source, target);
    return picture;
}

}  // namespace tavlo
