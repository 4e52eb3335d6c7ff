#pragma once
// The colour steps one after the other, as they are defined: offset, inversion, grey, brightness,
// contrast. What the pipeline's faster forms are made from and checked against.
#include <opencv2/core.hpp>

#include "logic/transformations.h"

namespace tavlo {

// The colour steps one after the other, straight from their definition.
void ApplyAdjustmentSteps(const Transformations& t, cv::Mat& picture);

// Factor and offset of the contrast step, v -> f * v + g.
struct ContrastCoefficients {
    float f;
    float g;
};
// Values of 131 and above would divide by zero or flip the picture: they act as 130.
ContrastCoefficients ContrastFor(float contrast);

// The colour steps work on 8-bit blue-green-red pictures: grey and blue-green-red-alpha
// frames (and deeper ones) are converted to that first. Returns `picture` itself when it
// already is one, else `buffer`.
const cv::Mat& ToBgr(const cv::Mat& picture, cv::Mat& buffer);

}  // namespace tavlo
