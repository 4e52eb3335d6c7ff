/*
 * Brings each frame to 8-bit blue-green-red, then copies it or runs the prepared steps, and last
 * recolours the result in place when the reading colours are on. The scratch pictures are kept
 * between calls, so overlapping calls on one object would share them.
 */
#include "logic/adjustments.h"

#include "logic/adjustment_steps.h"
#include "logic/detail/prepared_steps.h"

namespace tavlo {

Adjustments::Adjustments(const Transformations& t) : prepared(std::make_shared<const detail::PreparedSteps>(t)) {}

void Adjustments::ApplyInto(const cv::Mat& in, cv::Mat& out) const { prepared->ApplyInto(in, out, scratch); }

void Adjustments::Apply(const cv::Mat& input, cv::Mat& out, int* inkBelow) const {
    // Stays -1 on each path where the reading colours do not run.
    if (inkBelow) *inkBelow = -1;
    if (input.empty()) {
        out.release();
        return;
    }
    const cv::Mat& zoomed = ToBgr(input, converted);
    if (prepared->LeavesColourAlone()) {
        zoomed.copyTo(out);
        return;
    }
    out.create(zoomed.size(), prepared->Settings().grayscale ? CV_8UC1 : CV_8UC3);
    ApplyInto(zoomed, out);
    if (!prepared->Reading().On()) return;
    const int used = prepared->Reading().Apply(out, out);
    if (inkBelow) *inkBelow = used;
}

}  // namespace tavlo
