/*
 * Splits a row loop into OpenCV stripes and orders them for ThreadSanitizer with a release and
 * acquire pair on either side; in other builds these calls do nothing.
 */
#include "logic/detail/row_stripes.h"

#include <algorithm>

namespace tavlo::detail {

namespace {

#if defined(__SANITIZE_THREAD__)
#define TAVLO_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TAVLO_TSAN 1
#endif
#endif

#if defined(TAVLO_TSAN)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
void Acquire(void* token) { __tsan_acquire(token); }
void Release(void* token) { __tsan_release(token); }
#else
void Acquire(void*) {}
void Release(void*) {}
#endif

}  // namespace

void RowStripes::Run(int rows, int rowsPerStripe) {
    Release(&started);
    // At least one stripe: 10 rows at 16 per stripe divide to 0, while 100 rows ask for 6.
    cv::parallel_for_(cv::Range(0, rows), *this, std::max(1, rows / rowsPerStripe));
    Acquire(&ended);
}

void RowStripes::operator()(const cv::Range& rows) const {
    Acquire(&started);
    body(rows);
    Release(&ended);
}

}  // namespace tavlo::detail
