/*
 * Turns a camera frame into the picture a window shows: crop and zoom, then colour adjustments,
 * then black borders. RenderWindowPicture drives it, asking ComputeZoomCrop which source pixels
 * are visible and writing them straight into the caller's reused window buffer; frames that are
 * not 8-bit with three channels go through ApplyZoom, Adjustments::Apply and ComposeOnBlack
 * instead. An Adjustments object is built once per settings: its constructor works out lookup
 * tables and tests whether plain arithmetic gives the same values. ApplyInto then runs stripes of
 * rows on OpenCV's threads, each through applyRows. The zoom and pan helpers share their rounding
 * with the crop, so pan limits and crops agree.
 */
#include "pipeline.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavlo {

namespace {

// What cv::add does with a scalar on 8-bit values: round half to even, then saturate.
int RoundedAdd(double v) {
    // cvRound has no meaningful result for NaN or infinity, so these count as no offset.
    if (!std::isfinite(v)) return 0;
    // The inner clamp keeps cvRound within int. The outer one loses nothing, since 255 already
    // drives any 8-bit value to its end, and it lets the vector path hold the amount in one byte.
    // 2.5 gives 2, 300 gives 255.
    return static_cast<int>(std::clamp<double>(cvRound(std::clamp(v, -1e6, 1e6)), -255, 255));
}

// Zoomed lengths stay well inside int so the offsets around them cannot overflow.
constexpr float kMaxZoomedLength = 1.0e9f;

// One axis of a crop: `start` and `length` count source pixels, `visible` counts window pixels
// after zooming.
struct AxisCrop {
    int start;
    int length;
    int visible;
};

// Works in zoomed pixels around the frame's centre, then divides by the zoom. Frame 640, window
// 400, zoom 2, pan 0: zoomed 1280, visible 400, startZoomed 640 - 200 = 440, so the crop starts at
// source pixel 220 and is 200 long, centred on 320.
AxisCrop CropAxis(int frameLength, int windowLength, float zoom, int pan) {
    const int zoomed = ZoomedLength(frameLength, zoom);
    const int visible = std::max(0, std::min(zoomed, windowLength));
    // Also guards the steps below: a visible part implies a zoom above zero to divide by, and a
    // frame of at least one pixel keeps the bounds of the clamp on `length` in order.
    if (visible == 0 || frameLength <= 0) return {0, 0, 0};
    const std::int64_t centring = windowLength > visible ? windowLength / 2 - visible / 2 : 0;
    // 64-bit, because a large pan added to a zoomed length could overflow int.
    const std::int64_t startZoomed = std::int64_t{pan} + zoomed / 2 - visible / 2 - centring;
    int start = static_cast<int>(std::ceil(static_cast<float>(startZoomed) / zoom));
    // A frame smaller than its window gives a negative start here (640 in 800 at zoom 1 gives
    // -80); the margin is added later by PlaceOnWindow, so the crop begins at 0.
    if (!(start > 0)) start = 0;
    // At least one source pixel, even when the zoom is larger than the window.
    int length = static_cast<int>(std::floor(static_cast<float>(visible) / zoom));
    // Visible 5 at zoom 10 gives 0.5, floored to 0 and raised to 1; an empty source could not be
    // resized.
    length = std::clamp(length, 1, frameLength);
    // At the largest pan with an odd window size the crop can reach one pixel past the
    // edge: move it back inside.
    start = std::min(start, frameLength - length);
    return {start, length, visible};
}

}  // namespace

// Truncates: 5 at zoom 1.5 gives 7. CropAxis and PanLimit both use this, so they agree on the
// zoomed size.
int ZoomedLength(int length, float zoom) {
    const float zoomed = static_cast<float>(length) * zoom;
    // Written as a negated comparison so that NaN also gives 0, along with zero and negative
    // products.
    if (!(zoomed > 0.0f)) return 0;
    return static_cast<int>(std::min(zoomed, kMaxZoomedLength));
}

// The axes are independent, but if either shows nothing the whole crop is empty; callers test
// `visible` for that.
ZoomCrop ComputeZoomCrop(cv::Size frame, const View& view) {
    const AxisCrop x = CropAxis(frame.width, view.window.width, view.zoom, view.panX);
    const AxisCrop y = CropAxis(frame.height, view.window.height, view.zoom, view.panY);
    if (x.visible == 0 || y.visible == 0) return {};
    return {{x.start, y.start, x.length, y.length}, {x.visible, y.visible}};
}

// The result shares pixels with `frame` when no scaling is needed, otherwise with `buffer`. It
// must be used before either is overwritten.
cv::Mat ApplyZoom(const cv::Mat& frame, const View& view, cv::Mat& buffer) {
    const ZoomCrop crop = ComputeZoomCrop(frame.size(), view);
    if (crop.visible.empty()) return {};
    // Same size: resizing would only copy.
    if (crop.source.size() == crop.visible) return frame(crop.source);
    cv::resize(frame(crop.source), buffer, crop.visible, 0, 0, cv::INTER_LINEAR);
    return buffer;
}

// The furthest pan to either side that keeps the window on the picture. Frame 640, zoom 2, window
// 400: 640 - 200 = 440, and at that pan CropAxis starts at 440 with length 200, ending exactly at
// 640. Halves are truncated separately: frame 100, window 51, zoom 1 gives 25, where CropAxis has
// to pull its start back from 50 to 49.
int PanLimit(int frameLength, float zoom, int windowLength) {
    const int zoomed = ZoomedLength(frameLength, zoom);
    if (zoomed < windowLength) return 0;
    return zoomed / 2 - windowLength / 2;
}

// `limit` must not be negative; PanLimit never returns less than 0.
int ClampToLimit(int pan, int limit) {
    if (pan > limit) return limit;
    if (pan < -limit) return -limit;
    return pan;
}

// Exactly 1.0 counts as the fine range here and as the coarse range in ZoomIn, so from 1.0 one
// step out gives 0.9 and one step in gives 1.5. The floor of 0.1 keeps the zoom positive for the
// divisions in CropAxis.
float ZoomOut(float zoom) {
    const float step = zoom <= 1.0f ? 0.1f : 0.5f;
    return std::max(zoom - step, 0.1f);
}

float ZoomIn(float zoom) {
    const float step = zoom < 1.0f ? 0.1f : 0.5f;
    return std::max(zoom + step, 0.1f);
}

// A delta of 120 moves as far as one key step: 120 / 1200 = 0.1 below 1.0, 120 / 240 = 0.5 above.
// At exactly 1.0 the direction picks the range. The step is chosen from the starting zoom only, so
// 0.9 with delta 240 gives 1.1.
float ZoomByWheel(float zoom, int delta) {
    const float step = (zoom < 1.0f || (zoom == 1.0f && delta < 0)) ? static_cast<float>(delta) / 1200.0f
                                                                    : static_cast<float>(delta) / 240.0f;
    return std::max(zoom + step, 0.1f);
}

// A line through 127, which contrast leaves unchanged: f * 127 + (1 - f) * 127 = 127. Contrast 0
// gives f = 1 and g = 0; 64 gives f of about 2.94; -127 gives f = 0, flat grey; below that f is
// negative and the picture flips. The upper bound of 130 keeps the denominator above zero.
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
    // Counts channel values, not pixels, so the same loop serves grey and colour.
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

// The reference order, which the tables and the arithmetic must reproduce. Each step saturates at
// 0 and 255, so the steps cannot be swapped or merged. With `grayscale` set, `picture` comes back
// with one channel.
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

// Sends every value 0 to 255 through ApplyAdjustmentSteps itself, so the tables hold OpenCV's own
// results. This works because, apart from the grey conversion, each output value depends on one
// input value of the same channel.
Adjustments::Adjustments(const Transformations& t) : settings(t) {
    cv::Mat ramp(1, 256, CV_8UC3);
    cv::Mat grey(1, 256, CV_8UC1);
    for (int v = 0; v < 256; ++v) {
        ramp.at<cv::Vec3b>(0, v) = cv::Vec3b(v, v, v);
        grey.at<std::uint8_t>(0, v) = static_cast<std::uint8_t>(v);
    }
    Transformations colourPart = t;
    Transformations greyPart{};
    if (t.grayscale) {
        // Grey mixes the channels: tables before it for offset and inverse, one after it.
        colourPart.grayscale = false;
        colourPart.brightness = 0;
        colourPart.contrast = 0;
        greyPart.brightness = t.brightness;
        greyPart.contrast = t.contrast;
        // The offset is already in the tables before grey; a second one here would count it twice.
        greyPart.color_offset = cv::Scalar::all(0);
    }
    ApplyAdjustmentSteps(colourPart, ramp);
    ApplyAdjustmentSteps(greyPart, grey);
    for (int v = 0; v < 256; ++v) {
        const cv::Vec3b out = ramp.at<cv::Vec3b>(0, v);
        for (int c = 0; c < 3; ++c) {
            // One table per channel, since `color_offset` can differ between channels.
            beforeGrey[c][v] = out[c];
            beforeGreyIdentity = beforeGreyIdentity && out[c] == v;
        }
        afterGrey[v] = grey.at<std::uint8_t>(0, v);
        afterGreyIdentity = afterGreyIdentity && afterGrey[v] == v;
    }

    // Restates a part's settings as whole-number steps. Rounding ahead of time need not match
    // OpenCV for every setting, which is why the result is compared with the tables below.
    auto arithmeticFor = [](const Transformations& part) {
        Arithmetic a;
        for (int ch = 0; ch < 3; ++ch) a.add[ch] = RoundedAdd(part.color_offset[ch]);
        a.inverse = part.inverse;
        a.brightness = part.brightness != 0 ? RoundedAdd(part.brightness) : 0;
        a.contrast = part.contrast != 0;
        if (a.contrast) {
            const ContrastCoefficients k = ContrastFor(part.contrast);
            a.f = k.f;
            a.g = k.g;
        }
        return a;
    };
    // The vector path is kept only where it gives every table value.
    beforeGreyFast = arithmeticFor(colourPart);
    afterGreyFast = arithmeticFor(greyPart);
    // Fresh ramps, because the first pair was adjusted in place.
    cv::Mat ramp3(1, 256, CV_8UC3), ramp1(1, 256, CV_8UC1), out3, out1;
    for (int v = 0; v < 256; ++v) {
        ramp3.at<cv::Vec3b>(0, v) = cv::Vec3b(v, v, v);
        ramp1.at<std::uint8_t>(0, v) = static_cast<std::uint8_t>(v);
    }
    beforeGreyFast.Apply(ramp3, out3);
    afterGreyFast.Apply(ramp1, out1);
    // A single differing value is enough to send that stage back to its table.
    beforeGreyExact = afterGreyExact = true;
    for (int v = 0; v < 256; ++v) {
        for (int ch = 0; ch < 3; ++ch) beforeGreyExact = beforeGreyExact && out3.at<cv::Vec3b>(0, v)[ch] == beforeGrey[ch][v];
        afterGreyExact = afterGreyExact && out1.at<std::uint8_t>(0, v) == afterGrey[v];
    }
}

namespace {

// The scalar twin of the vector loop, with a clamp after each step. 250 with offset 20, inverse
// and brightness 30: 255, then 0, then 30. Without the first clamp it would be 270, -15, 15.
std::uint8_t ArithmeticValue(const Adjustments::Arithmetic& a, int channel, int v) {
    int x = std::clamp(v + a.add[channel], 0, 255);
    if (a.inverse) x = 255 - x;
    x = std::clamp(x + a.brightness, 0, 255);
    if (a.contrast) {
        const float product = a.f * static_cast<float>(x);
        x = cv::saturate_cast<std::uint8_t>(product + a.g);
    }
    return static_cast<std::uint8_t>(x);
}

}  // namespace

// `in` and `out` may be the same picture: `create` leaves a matching one in place, and each value
// is read before it is written. Anything but three channels uses the first offset throughout.
void Adjustments::Arithmetic::Apply(const cv::Mat& in, cv::Mat& out) const {
    const int cn = in.channels();
    out.create(in.size(), in.type());
    for (int r = 0; r < in.rows; ++r) {
        const std::uint8_t* s = in.ptr<std::uint8_t>(r);
        std::uint8_t* d = out.ptr<std::uint8_t>(r);
        const int n = in.cols * cn;
        int i = 0;
#if defined(__SSE2__)
        // 48 bytes hold 16 whole pixels of three channels (or 48 grey values), so three
        // vectors of per-lane constants cover every channel phase.
        alignas(16) std::uint8_t addUp[48], addDown[48];
        // The saturating byte instructions take unsigned amounts, so a signed offset is split in
        // two, one of them zero: -30 becomes 0 up and 30 down. The range of ±255 from RoundedAdd
        // makes both fit a byte.
        for (int k = 0; k < 48; ++k) {
            const int a = add[cn == 3 ? k % 3 : 0];
            addUp[k] = static_cast<std::uint8_t>(std::max(a, 0));
            addDown[k] = static_cast<std::uint8_t>(std::max(-a, 0));
        }
        // XOR with all ones turns x into 255 - x; XOR with zero changes nothing.
        const __m128i flip = _mm_set1_epi8(inverse ? -1 : 0);
        const __m128i brightUp = _mm_set1_epi8(static_cast<char>(std::max(brightness, 0)));
        const __m128i brightDown = _mm_set1_epi8(static_cast<char>(std::max(-brightness, 0)));
        const __m128 vf = _mm_set1_ps(f);
        const __m128 vg = _mm_set1_ps(g);
        const __m128i zero = _mm_setzero_si128();
        for (; i + 48 <= n; i += 48) {
            for (int part = 0; part < 3; ++part) {
                // Rows may start at any address, hence the unaligned load; the constant arrays are
                // aligned by their declaration.
                __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 16 * part));
                v = _mm_adds_epu8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(addUp + 16 * part)));
                v = _mm_subs_epu8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(addDown + 16 * part)));
                v = _mm_xor_si128(v, flip);
                v = _mm_subs_epu8(_mm_adds_epu8(v, brightUp), brightDown);
                if (contrast) {
                    // Bytes are widened to 16 and then 32 bits for the float product. ContrastFor
                    // keeps f between about -1.03 and 265, so the sums stay far inside a 32-bit
                    // integer.
                    const __m128i lo = _mm_unpacklo_epi8(v, zero);
                    const __m128i hi = _mm_unpackhi_epi8(v, zero);
                    auto scale = [&](__m128i words, bool high) {
                        const __m128i ints = high ? _mm_unpackhi_epi16(words, zero) : _mm_unpacklo_epi16(words, zero);
                        const __m128 product = _mm_mul_ps(vf, _mm_cvtepi32_ps(ints));
                        return _mm_cvtps_epi32(_mm_add_ps(product, vg));  // rounds half to even
                    };
                    // Both packs saturate, so out-of-range results stay on their side: 40000
                    // becomes 32767, then 255, and negatives end at 0.
                    const __m128i w0 = _mm_packs_epi32(scale(lo, false), scale(lo, true));
                    const __m128i w1 = _mm_packs_epi32(scale(hi, false), scale(hi, true));
                    v = _mm_packus_epi16(w0, w1);
                }
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 16 * part), v);
            }
        }
#endif
        // Finishes the row, or does all of it without SSE2. 48 is a multiple of 3, so `i % 3`
        // still names the right channel here.
        for (; i < n; ++i) d[i] = ArithmeticValue(*this, cn == 3 ? i % 3 : 0, s[i]);
    }
}

namespace {

void LookUp3(const cv::Mat& in, cv::Mat& out, const std::array<std::array<std::uint8_t, 256>, 3>& t) {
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

// Works in place and expects one channel, since only `cols` values are visited per row.
void LookUp1(cv::Mat& picture, const std::array<std::uint8_t, 256>& t) {
    const std::uint8_t* table = t.data();
    for (int r = 0; r < picture.rows; ++r) {
        std::uint8_t* p = picture.ptr<std::uint8_t>(r);
        for (int i = 0; i < picture.cols; ++i) p[i] = table[p[i]];
    }
}

}  // namespace

// Returns `picture` itself when it already fits, otherwise `buffer`, so the reference lasts only
// as long as the one it names.
const cv::Mat& ToBgr(const cv::Mat& picture, cv::Mat& buffer) {
    if (picture.type() == CV_8UC3) return picture;
    const cv::Mat* eight = &picture;
    cv::Mat scaled;
    if (picture.depth() != CV_8U) {
        // 16-bit values keep their high byte; float pictures are taken as 0..1.
        const double scale = picture.depth() == CV_16U ? 1.0 / 256 : picture.depth() == CV_16S ? 1.0 / 128
                             : picture.depth() >= CV_32F ? 255.0 : 1.0;
        // The conversion rounds and saturates: 65535 / 256 gives 255, a float 0.5 gives 128, and
        // negative values give 0.
        picture.convertTo(scaled, CV_8U, scale);
        eight = &scaled;
    }
    switch (eight->channels()) {
        case 1:
            cv::cvtColor(*eight, buffer, cv::COLOR_GRAY2BGR);
            break;
        case 3:
            if (eight == &scaled) buffer = scaled;
            else eight->copyTo(buffer);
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

namespace {

// Rows per piece of work for the threads: enough that a piece's fixed cost disappears, few
// enough that a grey piece's colour rows are still in the cache when they become grey.
constexpr int kRowsPerStripe = 16;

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

// The rows of a picture in stripes on OpenCV's threads. The pool starts and joins its workers
// in code that ThreadSanitizer does not see (TBB here), so the stripes tell it what the call
// guarantees: they start after it and end before it returns. Stripes stay unordered among
// themselves, so two that touch the same bytes are still reported.
class RowStripes : public cv::ParallelLoopBody {
public:
    // Keeps a reference, so the function object must outlive Run.
    explicit RowStripes(const std::function<void(const cv::Range&)>& body) : body(body) {}

    void Run(int rows) {
        Release(&started);
        // 1080 rows ask for 67 stripes; fewer than 32 ask for one. The call returns once all
        // stripes are done.
        cv::parallel_for_(cv::Range(0, rows), *this, std::max(1, rows / kRowsPerStripe));
        Acquire(&ended);
    }

    // Pairs with Run: the acquire matches its release before the call, the release its acquire
    // after it.
    void operator()(const cv::Range& rows) const override {
        Acquire(&started);
        body(rows);
        Release(&ended);
    }

private:
    const std::function<void(const cv::Range&)>& body;
    // Used only for their addresses, as tokens; mutable because OpenCV calls the body through a
    // const reference.
    mutable char started = 0;
    mutable char ended = 0;
};

}  // namespace

// `out` must already have its final size and type. It is a header onto rows of a larger picture,
// and a reallocation would put the result somewhere the caller never sees.
void Adjustments::applyRows(const cv::Mat& in, cv::Mat& out, cv::Mat& colour) const {
    auto colourStage = [this](const cv::Mat& from, cv::Mat& to) {
        if (beforeGreyExact)
            beforeGreyFast.Apply(from, to);
        else
            LookUp3(from, to, beforeGrey);
    };
    if (!settings.grayscale) {
        // In place with nothing to change, no work is left; otherwise the rows still have to reach
        // `out`.
        if (!beforeGreyIdentity)
            colourStage(in, out);
        else if (in.data != out.data)
            in.copyTo(out);
        return;
    }
    if (beforeGreyIdentity) {
        cv::cvtColor(in, out, cv::COLOR_BGR2GRAY);
    } else {
        colourStage(in, colour);
        cv::cvtColor(colour, out, cv::COLOR_BGR2GRAY);
    }
    if (afterGreyIdentity) return;
    if (afterGreyExact)
        afterGreyFast.Apply(out, out);
    else
        LookUp1(out, afterGrey);
}

// Without grey, `in` and `out` may be the same picture, as RenderWindowPicture does after scaling.
void Adjustments::ApplyInto(const cv::Mat& in, cv::Mat& out) const {
    CV_Assert(in.type() == CV_8UC3 && out.size() == in.size() && out.type() == (settings.grayscale ? CV_8UC1 : CV_8UC3));
    const bool colourRows = settings.grayscale && !beforeGreyIdentity;
    // Allocated before the stripes start; each then writes only its own rows of it.
    if (colourRows) scratch.create(in.size(), CV_8UC3);
    // Every value depends on its own pixel only, so any split of the rows gives the same picture.
    const std::function<void(const cv::Range&)> stripe = [&](const cv::Range& rows) {
        const cv::Mat from = in.rowRange(rows.start, rows.end);
        cv::Mat to = out.rowRange(rows.start, rows.end);
        cv::Mat colour = colourRows ? scratch.rowRange(rows.start, rows.end) : cv::Mat();
        applyRows(from, to, colour);
    };
    RowStripes(stripe).Run(in.rows);
}

// Takes any type ToBgr can convert and sizes `out` itself, while ApplyInto insists on both being
// ready. An empty input empties `out`.
void Adjustments::Apply(const cv::Mat& input, cv::Mat& out) const {
    if (input.empty()) {
        out.release();
        return;
    }
    const cv::Mat& zoomed = ToBgr(input, converted);
    if (LeavesColourAlone()) {
        zoomed.copyTo(out);
        return;
    }
    out.create(zoomed.size(), settings.grayscale ? CV_8UC1 : CV_8UC3);
    ApplyInto(zoomed, out);
}

// Centres with the same truncated halves as CropAxis. Picture 640x480 in window 800x600 is placed
// at 80, 60; a larger picture starts at 0 and is cut to the window.
cv::Rect PlaceOnWindow(cv::Size picture, cv::Size window) {
    const int left = window.width > picture.width ? window.width / 2 - picture.width / 2 : 0;
    const int top = window.height > picture.height ? window.height / 2 - picture.height / 2 : 0;
    return {left, top, std::min(picture.width, window.width), std::min(picture.height, window.height)};
}

// Only the size shrinks, the position stays. A screen dimension of 0 or less sets no limit.
cv::Rect FitWindowToScreen(cv::Rect window, cv::Size screen) {
    if (screen.width > 0) window.width = std::min(window.width, screen.width);
    if (screen.height > 0) window.height = std::min(window.height, screen.height);
    return window;
}

// `grayscale` must match the picture's channels, because the copy goes into a part of `out` whose
// type is fixed.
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
    // Limited to the picture's own rows, so the corners are not cleared twice. For 640x480 in
    // 800x600 this leaves columns 0 to 79 and 720 to 799.
    cv::Mat band = picture.rowRange(place.y, place.y + place.height);
    band.colRange(0, place.x).setTo(black);
    band.colRange(place.x + place.width, picture.cols).setTo(black);
}

}  // namespace

// The result may share pixels with `frame` or with `buffers`, so drawing on it can change the
// frame, and the next call may overwrite it.
cv::Mat RenderWindowPicture(const cv::Mat& frame, const View& view, const Adjustments& adjustments,
                            FrameBuffers& buffers) {
    const bool grey = adjustments.Settings().grayscale;
    if (frame.type() != CV_8UC3) {
        // Such frames are scaled before they become blue-green-red: the separate steps keep that order.
        adjustments.Apply(ApplyZoom(frame, view, buffers.zoomed), buffers.adjusted);
        ComposeOnBlack(buffers.adjusted, view.window, grey, buffers.window);
        return buffers.window;
    }
    const ZoomCrop crop = ComputeZoomCrop(frame.size(), view);
    const cv::Size size(std::max(view.window.width, 1), std::max(view.window.height, 1));
    const bool scaled = crop.source.size() != crop.visible;
    // Nothing to scale, frame or recolour: the frame's own pixels are returned without a copy.
    if (!crop.visible.empty() && !scaled && crop.visible == size && adjustments.LeavesColourAlone())
        return frame(crop.source);

    cv::Mat& picture = buffers.window;
    // Reuses the memory while size and type stay the same, so the last picture is still in it and
    // the borders must be cleared below.
    picture.create(size, grey ? CV_8UC1 : CV_8UC3);
    if (crop.visible.empty()) {
        picture.setTo(cv::Scalar::all(0));
        return picture;
    }
    // The visible part is never larger than the window, so its place has its size.
    const cv::Rect place = PlaceOnWindow(crop.visible, size);
    ClearAround(picture, place);
    cv::Mat target = picture(place);
    const cv::Mat source = frame(crop.source);
    if (!grey) {
        // `target` already has the visible size and type, so the resize writes directly into the
        // window picture and the adjustments then run over it in place.
        if (scaled) cv::resize(source, target, crop.visible, 0, 0, cv::INTER_LINEAR);
        if (!adjustments.LeavesColourAlone())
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
