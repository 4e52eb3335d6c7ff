#pragma once
// The rows of a picture split across OpenCV's threads.
#include <functional>

#include <opencv2/core/utility.hpp>

namespace tavlo::detail {

// Rows per piece of work for the threads: enough that a piece's fixed cost disappears, few
// enough that a grey piece's colour rows are still in the cache when they become grey.
constexpr int kRowsPerStripe = 16;
// Scaled rows are adjusted a few at a time, while they are in the cache.
constexpr int kRowsPerBlock = 8;
// A stripe starts by scaling two source rows across; longer stripes waste fewer.
constexpr int kScaledRowsPerStripe = 64;

// The rows of a picture in stripes on OpenCV's threads. The pool starts and joins its workers
// in code that ThreadSanitizer does not see (TBB here), so the stripes tell it what the call
// guarantees: they start after it and end before it returns. Stripes stay unordered among
// themselves, so two that touch the same bytes are still reported.
class RowStripes : public cv::ParallelLoopBody {
public:
    explicit RowStripes(const std::function<void(const cv::Range&)>& body) : body(body) {}

    void Run(int rows, int rowsPerStripe = kRowsPerStripe);

    void operator()(const cv::Range& rows) const override;

private:
    const std::function<void(const cv::Range&)>& body;
    mutable char started = 0;
    mutable char ended = 0;
};

}  // namespace tavlo::detail
