#pragma once
// The colour steps of one set of settings, prepared once and run on every frame.
#include <memory>

#include <opencv2/core.hpp>

#include "logic/transformations.h"

namespace tavlo {

namespace detail {
class PreparedSteps;
}

// The colour steps folded into per-channel look-up tables, built by running the steps
// themselves on every possible value, so the result matches them bit for bit; vector
// arithmetic runs in their place where it gives every table value.
class Adjustments {
public:
    explicit Adjustments(const Transformations& t = {});

    // `zoomed` is read only, any number of channels; the result is written to `out` (three
    // channels, one in grey mode without reading colours). `inkBelow`, if given, gets the
    // threshold the reading colours used.
    void Apply(const cv::Mat& zoomed, cv::Mat& out, int* inkBelow = nullptr) const;

    // Blue-green-red `in` into `out` of the same size (one channel in grey mode), rows split
    // across OpenCV's threads. `out` may be `in` itself in colour mode.
    void ApplyInto(const cv::Mat& in, cv::Mat& out) const;

    // The steps as the picture's passes run them.
    const detail::PreparedSteps& Prepared() const { return *prepared; }

private:
    std::shared_ptr<const detail::PreparedSteps> prepared;  // never changed: copies share it
    mutable cv::Mat scratch;
    mutable cv::Mat converted;
};

}  // namespace tavlo
