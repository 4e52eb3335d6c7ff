#pragma once
// The reading colours of the visible picture made as it is scaled: the grey values of sampled
// rows for the automatic threshold, then every row coloured as its grey values are made.
#include <opencv2/core.hpp>

#include "logic/detail/prepared_steps.h"

namespace tavlo::detail {

// The reading colours of the visible picture into `target` (blue-green-red, the visible size),
// rows split across the threads: the threshold from the sampled rows' grey values when it is
// automatic, then every row coloured as its grey values are made. `source` is the visible part
// of the frame, scaled to the target's size when that differs from its own; it must already
// have that size when the scaler does not enlarge it. Returns the threshold.
int ReadInto(const cv::Mat& source, cv::Mat& target, const PreparedSteps& steps, cv::Mat& sample);

}  // namespace tavlo::detail
