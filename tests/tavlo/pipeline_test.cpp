// Zoom, pan and colour steps on synthetic frames, without a window.
#include <gtest/gtest.h>

#include <iterator>
#include <random>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "logic/no_picture.h"
#include "logic/pipeline.h"
#include "support.h"

namespace tavlo {
namespace {

using test::ThreadCount;
using test::WindowPictureByTheSteps;

// Contrast settings with the factor and offset of their step, v -> f * v + g, in single
// precision: from the darkest (-127, everything 127) to 130, which leaves nearly a threshold.
struct StatedContrast {
    float c, f, g;
};
const StatedContrast kContrasts[] = {
    {-127.0f, 0.0f, 127.0f},
    {-100.5f, 0.11807622f, 112.004318f},
    {-64.25f, 0.33150515f, 84.8988419f},
    {-50.0f, 0.438813239f, 71.2707214f},
    {-12.75f, 0.819815159f, 22.8834743f},
    {-1.0f, 0.984609902f, 1.9545424f},
    {0.5f, 1.00778353f, -0.988508582f},
    {3.0f, 1.04761314f, -6.04686928f},
    {25.125f, 1.48209059f, -61.2255058f},
    {50.0f, 2.25400996f, -159.259262f},
    {77.7f, 3.96148634f, -376.108765f},
    {100.0f, 7.55321312f, -832.258057f},
    {119.9f, 22.943819f, -2786.86499f},
    {127.0f, 65.5f, -8191.5f},
    {129.5f, 176.385834f, -22274.0f},
    {130.0f, 265.094482f, -33540.0f},
};

// Plain per-pixel reference of the colour steps: offset, inverse, grey, brightness, contrast
// (with the factor and offset `k`).
cv::Mat Reference(const Transformations& t, const ContrastCoefficients& k, const cv::Mat& input) {
    // The steps below write in place, so they work on a copy; the caller passes the same frame to
    // the code under test afterwards.
    cv::Mat p = input.clone();
    // The offset is rounded to an integer before it is added, with halves going to the even
    // neighbour, and the sum is then clamped to 0..255. Offsets 0.5, 1.5 and -0.6 become 0, 2 and
    // -1, so three tens become 10, 12 and 9. The scalar's component is picked by channel, which
    // makes the same helper work on colour and on grey.
    auto addRounded = [](cv::Mat& m, const cv::Scalar& s) {
        for (int y = 0; y < m.rows; ++y)
            for (int x = 0; x < m.cols * m.channels(); ++x) {
                auto& v = m.ptr<uchar>(y)[x];
                v = cv::saturate_cast<uchar>(v + cvRound(s[x % m.channels()]));
            }
    };
    addRounded(p, t.color_offset);
    // Inverting reads three-byte pixels, so it has to come before the grey step, which leaves p
    // with one channel.
    if (t.inverse)
        for (auto it = p.begin<cv::Vec3b>(); it != p.end<cv::Vec3b>(); ++it)
            for (int c = 0; c < 3; ++c) (*it)[c] = 255 - (*it)[c];
    if (t.grayscale) cv::cvtColor(p, p, cv::COLOR_BGR2GRAY);
    if (t.brightness != 0) addRounded(p, cv::Scalar::all(t.brightness));
    // A contrast of 0 skips the step, so the coefficients passed with it have no effect.
    if (t.contrast != 0) {
        for (int y = 0; y < p.rows; ++y)
            for (int x = 0; x < p.cols * p.channels(); ++x) {
                auto& v = p.ptr<uchar>(y)[x];
                // Factor and offset are applied in single precision, product first. Double
                // precision could send a result close to a half to the other neighbour, and the
                // comparison allows no difference at all. With contrast 50, the value 128 gives
                // 288.51 - 159.26 = 129.25, stored as 129.
                const float product = k.f * v;
                v = cv::saturate_cast<uchar>(product + k.g);
            }
    }
    return p;
}

// Starts from an empty output on each call, so no result can depend on an earlier one. Compiling
// the settings into Adjustments is therefore part of what these tests exercise.
cv::Mat Adjust(const Transformations& t, const cv::Mat& input) {
    cv::Mat out;
    Adjustments(t).Apply(input, out);
    return out;
}

// Channels are in OpenCV's order: blue, green, red.
cv::Mat Pixel(int b, int g, int r) { return cv::Mat(1, 1, CV_8UC3, cv::Scalar(b, g, r)); }

TEST(Contrast, CoefficientsAndValuesMatchTheTable) {
    struct Row {
        float c, f, g;
        int out[5];
    };
    const int in[5] = {0, 100, 128, 200, 255};
    const Row rows[] = {
        {50, 2.254010f, -159.2593f, {0, 66, 129, 255, 255}},
        {-50, 0.438813f, 71.2707f, {71, 115, 127, 159, 183}},
        {-127, 0.0f, 127.0f, {127, 127, 127, 127, 127}},
    };
    for (const Row& row : rows) {
        const ContrastCoefficients k = ContrastFor(row.c);
        EXPECT_NEAR(k.f, row.f, 1e-6) << row.c;
        EXPECT_NEAR(k.g, row.g, 1e-4) << row.c;
        Transformations t;
        t.contrast = row.c;
        for (int i = 0; i < 5; ++i) {
            const cv::Mat out = Adjust(t, Pixel(in[i], in[i], in[i]));
            EXPECT_EQ(out.at<cv::Vec3b>(0, 0), cv::Vec3b(row.out[i], row.out[i], row.out[i]))
                << "c=" << row.c << " v=" << in[i];
        }
    }
}

// Equality is exact on purpose. The random comparison with Reference uses the stated coefficients
// in place of ContrastFor's, so a change in the last bit here could show up there as a pixel that
// differs by one.
TEST(Contrast, CoefficientsAreExactlyTheStatedOnes) {
    for (const StatedContrast& k : kContrasts) {
        const ContrastCoefficients actual = ContrastFor(k.c);
        EXPECT_EQ(actual.f, k.f) << k.c;
        EXPECT_EQ(actual.g, k.g) << k.c;
    }
}

TEST(Contrast, ValuesFrom131UpActLike130InsteadOfDividingByZero) {
    Transformations at130;
    at130.contrast = 130;
    // The first value is where the divisor 131 - c reaches zero; beyond it the divisor is negative
    // and would turn the slope round. The huge value covers settings far outside the useful range.
    for (float c : {131.0f, 200.0f, 1e30f}) {
        Transformations t;
        t.contrast = c;
        // 127 and 128 lie on the two sides of the steep step, where a slightly different factor or
        // offset shows first; 0 and 255 cover the clamped ends.
        for (int v : {0, 127, 128, 255})
            EXPECT_EQ(Adjust(t, Pixel(v, v, v)).at<cv::Vec3b>(0, 0), Adjust(at130, Pixel(v, v, v)).at<cv::Vec3b>(0, 0));
    }
    // 130 leaves nearly a threshold around 127.
    EXPECT_EQ(Adjust(at130, Pixel(126, 127, 128)).at<cv::Vec3b>(0, 0), cv::Vec3b(0, 127, 255));
}

TEST(Adjustments, EdgeCasesOnSmallFrames) {
    struct Case {
        const char* name;
        Transformations t;
        cv::Vec3b in;
        int channels;
        cv::Vec3b out;  // only [0] in grey mode
    };
    auto offset = [](double v0, double v1, double v2) {
        Transformations t;
        t.color_offset = cv::Scalar(v0, v1, v2, 0);
        return t;
    };
    // Takes a generic lambda that changes default settings, so a row names just the steps it turns
    // on and leaves the rest neutral.
    auto with = [](auto change) {
        Transformations t;
        change(t);
        return t;
    };
    // Grey follows the usual weights: pure red gives 0.299 * 255 = 76.2, so 76, and its inverse
    // (255, 255, 0) gives 0.114 * 255 + 0.587 * 255 = 178.8, so 179. A brightness of 0.4 rounds to
    // 0 before it is added, which is why that row leaves the pixels as they were.
    const Case cases[] = {
        // One row per case, laid out by hand.
        // clang-format off
        {"all off", {}, {10, 20, 30}, 3, {10, 20, 30}},
        {"red +100 stops at 255", offset(0, 0, 100), {10, 20, 200}, 3, {10, 20, 255}},
        {"red +100", offset(0, 0, 100), {10, 20, 100}, 3, {10, 20, 200}},
        {"offset rounds half to even", offset(0.5, 1.5, -0.6), {10, 10, 10}, 3, {10, 12, 9}},
        {"inverse", with([](auto& t) { t.inverse = true; }), {0, 100, 255}, 3, {255, 155, 0}},
        {"inverse then grey", with([](auto& t) { t.inverse = t.grayscale = true; }), {0, 0, 255}, 1, {179, 0, 0}},
        {"grey of red", with([](auto& t) { t.grayscale = true; }), {0, 0, 255}, 1, {76, 0, 0}},
        {"offset before grey", with([](auto& t) { t.grayscale = true; t.color_offset = cv::Scalar(10, 10, 10); }),
         {100, 100, 100}, 1, {110, 0, 0}},
        {"brightness -300 is black", with([](auto& t) { t.brightness = -300; }), {10, 200, 255}, 3, {0, 0, 0}},
        {"brightness +300 is white", with([](auto& t) { t.brightness = 300; }), {0, 50, 255}, 3, {255, 255, 255}},
        {"brightness 0.4 changes nothing", with([](auto& t) { t.brightness = 0.4f; }), {0, 50, 255}, 3, {0, 50, 255}},
        {"brightness on grey", with([](auto& t) { t.grayscale = true; t.brightness = 20; }), {100, 100, 100}, 1,
         {120, 0, 0}},
        {"contrast on grey", with([](auto& t) { t.grayscale = true; t.contrast = 50; }), {128, 128, 128}, 1,
         {129, 0, 0}},
        // clang-format on
    };
    for (const Case& c : cases) {
        // Two rows of three equal pixels, of which the last one is checked, so the result has to
        // reach the end of the second row.
        cv::Mat in(2, 3, CV_8UC3, cv::Scalar(c.in[0], c.in[1], c.in[2]));
        const cv::Mat out = Adjust(c.t, in);
        // The channel count is asserted before any pixel is read, because at<cv::Vec3b> on a
        // one-channel picture would read the wrong bytes.
        ASSERT_EQ(out.channels(), c.channels) << c.name;
        ASSERT_EQ(out.size(), in.size()) << c.name;
        if (c.channels == 3)
            EXPECT_EQ(out.at<cv::Vec3b>(1, 2), c.out) << c.name;
        else
            EXPECT_EQ(out.at<uchar>(1, 2), c.out[0]) << c.name;
    }
}

// Whatever the input type, the result is 8-bit: three channels normally, one in grey mode. A grey
// value is spread over blue, green and red before the offset, so 100 with offset (1, 2, 3) becomes
// (101, 102, 103). Alpha is dropped, and a 16-bit 25600 comes out as 100.
TEST(Adjustments, FramesOfOtherChannelCountsAreConvertedFirst) {
    Transformations inverse;
    inverse.inverse = true;
    Transformations offset;
    offset.color_offset = cv::Scalar(1, 2, 3);
    Transformations grey;
    grey.grayscale = true;
    struct Case {
        const char* name;
        cv::Mat frame;
        Transformations t;
        cv::Vec3b expected;  // grey mode: [0]
    };
    const Case cases[] = {
        {"grey frame inverted", cv::Mat(5, 7, CV_8UC1, cv::Scalar(100)), inverse, {155, 155, 155}},
        {"grey frame with an offset", cv::Mat(5, 7, CV_8UC1, cv::Scalar(100)), offset, {101, 102, 103}},
        {"blue-green-red-alpha frame with an offset",
         cv::Mat(5, 7, CV_8UC4, cv::Scalar(10, 20, 30, 255)),
         offset,
         {11, 22, 33}},
        {"blue-green-red-alpha frame in grey", cv::Mat(5, 7, CV_8UC4, cv::Scalar(0, 0, 255, 0)), grey, {76, 0, 0}},
        {"16-bit grey frame", cv::Mat(5, 7, CV_16UC1, cv::Scalar(100 * 256)), {}, {100, 100, 100}},
    };
    for (const Case& c : cases) {
        const cv::Mat out = Adjust(c.t, c.frame);
        ASSERT_EQ(out.size(), c.frame.size()) << c.name;
        if (c.t.grayscale) {
            ASSERT_EQ(out.type(), CV_8UC1) << c.name;
            // The comparison yields a mask that is non-zero where a pixel differs, so a count of 0
            // means that the whole picture has the expected value.
            EXPECT_EQ(cv::countNonZero(out != c.expected[0]), 0) << c.name;
        } else {
            ASSERT_EQ(out.type(), CV_8UC3) << c.name;
            for (int y = 0; y < out.rows; ++y)
                for (int x = 0; x < out.cols; ++x) ASSERT_EQ(out.at<cv::Vec3b>(y, x), c.expected) << c.name;
        }
    }
}

// Compares Adjust with the plain reference over 200 random mixtures of steps. A row of 131 pixels
// is not a multiple of 8, 16 or 32, so code that works in blocks also has to get the remainder
// right.
TEST(Adjustments, MatchThePlainStepsBitForBit) {
    std::mt19937 rng(7);
    cv::Mat frame(97, 131, CV_8UC3);
    cv::randu(frame, 0, 256);
    std::uniform_real_distribution<double> offset(-300, 300);
    std::uniform_real_distribution<float> brightness(-300, 300);
    for (int i = 0; i < 200; ++i) {
        Transformations t;
        // The factors switch components off at different rates: the first is 0 about half the
        // time, the third about a third of the time and otherwise within 75 or 150 of zero.
        // Offsets up to 300 go past the byte range, so clamping is reached at both ends.
        t.color_offset = cv::Scalar(offset(rng) * (rng() % 2), offset(rng), (rng() % 3) * offset(rng) / 4, 0);
        t.inverse = rng() % 2;
        t.grayscale = rng() % 2;
        t.brightness = (rng() % 2) ? brightness(rng) : 0;
        // Contrast is drawn from the table and not from a free range, because the reference needs
        // coefficients that do not come from the code under test. The neutral entry stands for
        // contrast off.
        const StatedContrast k = (rng() % 2) ? kContrasts[rng() % std::size(kContrasts)] : StatedContrast{0, 1, 0};
        t.contrast = k.c;
        const cv::Mat expected = Reference(t, {k.f, k.g}, frame);
        const cv::Mat actual = Adjust(t, frame);
        // The largest difference over all pixels must be 0. cv::norm also insists on equal sizes
        // and types, so a wrong channel count cannot pass.
        ASSERT_EQ(cv::norm(expected, actual, cv::NORM_INF), 0) << "case " << i;
    }
}

TEST(Adjustments, GreyOfEveryColourIsOpenCvsGrey) {
    // All 2^24 colours, each once, inverted by the colour stage so that grey is made in the
    // same pass as another step; OpenCV's conversion of the inverted picture is the reference.
    cv::Mat colours(4096, 4096, CV_8UC3);
    for (int y = 0; y < colours.rows; ++y) {
        auto* row = colours.ptr<cv::Vec3b>(y);
        for (int x = 0; x < colours.cols; ++x) {
            // 4096 * 4096 is exactly 2^24, so the running index is the colour itself. Row 16,
            // column 515 is 66051, or 0x010203: blue 3, green 2, red 1. The index stays below
            // 2^24, so the top byte needs no mask.
            const int c = y * colours.cols + x;
            row[x] = cv::Vec3b(c & 0xff, (c >> 8) & 0xff, c >> 16);
        }
    }
    Transformations t;
    t.grayscale = true;
    t.inverse = true;
    cv::Mat inverted, expected;
    // For bytes, flipping all bits equals 255 - v, the same result as the inverse step.
    cv::bitwise_not(colours, inverted);
    cv::cvtColor(inverted, expected, cv::COLOR_BGR2GRAY);
    EXPECT_EQ(cv::norm(Adjust(t, colours), expected, cv::NORM_INF), 0);
}

// Turns every step on with moderate values, so that a skipped or swapped step changes the picture
// and is not hidden by clamping. A pixel (100, 100, 100) becomes (110, 80, 130) by the offset,
// (145, 175, 125) inverted and (160, 190, 140) with brightness, before contrast is applied.
Transformations AllAdjustments(bool grey) {
    Transformations t;
    t.color_offset = cv::Scalar(10, -20, 30, 0);
    t.inverse = true;
    t.grayscale = grey;
    t.brightness = 15;
    t.contrast = 40;
    return t;
}

TEST(WindowPicture, SameAsTheSeparateStepsBitForBit) {
    cv::Mat frame(90, 160, CV_8UC3);
    cv::randu(frame, 0, 256);
    Transformations offset;
    offset.color_offset = cv::Scalar(-5, 0, 7, 0);
    Transformations grey;
    grey.grayscale = true;
    Transformations greyBright;  // grey with steps after it only
    greyBright.grayscale = true;
    greyBright.brightness = -40;
    // The order switches between three channels and one in both directions, so the shared buffers
    // also have to change type between frames.
    const Transformations settings[] = {{}, offset, grey, greyBright, AllAdjustments(false), AllAdjustments(true)};
    struct Case {
        const char* name;
        View view;
    };
    // A view lists the window size, the zoom and the pan in window pixels. For the 160 by 90 frame
    // at zoom 2, a pan of (80, -45) is exactly the limit: 320 / 2 - 160 / 2 = 80 and 180 / 2 - 90
    // / 2 = 45.
    const Case cases[] = {
        {"frame fills the window", {{160, 90}, 1.0f, 0, 0}},
        {"zoom 2 panned to a corner", {{160, 90}, 2.0f, 80, -45}},
        {"zoom 0.5 with bars, after a full picture", {{160, 90}, 0.5f, 0, 0}},
        {"bars left and right only", {{200, 45}, 0.5f, 0, 0}},
        {"bars on every side", {{201, 131}, 1.0f, 0, 0}},
        {"cut to a smaller window", {{101, 51}, 1.0f, 0, 0}},
        {"zoom 1.5 in an odd window", {{157, 93}, 1.5f, 3, 1}},
        {"zoom larger than the window", {{33, 17}, 5000.0f, 0, 0}},
        {"empty window", {{0, 90}, 1.0f, 0, 0}},
    };
    // One set of buffers for the whole table: a frame must not show what an earlier one left.
    FrameBuffers buffers;
    for (const Transformations& t : settings) {
        const Adjustments adjustments(t);
        for (const Case& c : cases) {
            const cv::Mat actual = RenderWindowPicture(frame, c.view, adjustments, buffers);
            const cv::Mat expected = WindowPictureByTheSteps(frame, c.view, t);
            ASSERT_EQ(actual.size(), expected.size()) << c.name;
            ASSERT_EQ(actual.type(), expected.type()) << c.name;
            EXPECT_EQ(cv::norm(actual, expected, cv::NORM_INF), 0) << c.name << ", grey " << t.grayscale;
        }
    }
}

// The same buffers serve a 16-bit grey frame, one with alpha and an empty one. At zoom 1.5 the
// first two measure 90 by 60, which covers the 70 by 30 window without bars, so conversion and
// scaling meet in one pass.
TEST(WindowPicture, FramesOfOtherKindsAsByTheSeparateSteps) {
    cv::Mat grey16(40, 60, CV_16UC1), bgra(40, 60, CV_8UC4);
    cv::randu(grey16, 0, 65536);
    cv::randu(bgra, 0, 256);
    FrameBuffers buffers;
    for (const cv::Mat& frame : {grey16, bgra, cv::Mat()})
        for (const Transformations& t : {Transformations{}, AllAdjustments(true)}) {
            const View view{{70, 30}, 1.5f, 0, 0};
            const cv::Mat actual = RenderWindowPicture(frame, view, Adjustments(t), buffers);
            EXPECT_EQ(cv::norm(actual, WindowPictureByTheSteps(frame, view, t), cv::NORM_INF), 0) << frame.type();
        }
}

TEST(WindowPicture, AnUnchangedFrameThatFillsTheWindowIsShownWithoutACopy) {
    cv::Mat frame(90, 160, CV_8UC3);
    cv::randu(frame, 0, 256);
    const cv::Mat before = frame.clone();
    FrameBuffers buffers;
    const cv::Mat shown = RenderWindowPicture(frame, {{100, 50}, 1.0f, 0, 0}, Adjustments(), buffers);
    // The window is cut from the middle: (160 - 100) / 2 = 30 columns and (90 - 50) / 2 = 20 rows
    // in, and ptr takes the row first. Equal addresses mean that the result shares the frame's
    // memory, so writing to it would change the frame.
    EXPECT_EQ(shown.data, frame.ptr(20, 30));
    // The next frame, adjusted, goes to the window picture and leaves the camera's frame alone.
    const cv::Mat adjusted = RenderWindowPicture(frame, {{100, 50}, 1.0f, 0, 0}, Adjustments(AllAdjustments(false)),
                                                 buffers);
    EXPECT_NE(adjusted.data, shown.data);
    EXPECT_EQ(cv::norm(frame, before, cv::NORM_INF), 0);
}

TEST(WindowPicture, OneThreadAndManyGiveTheSameBits) {
    // cv::setNumThreads acts on the whole process, so a count left behind would reach the tests
    // that run later. This object has to live until the end of the test.
    const ThreadCount restore;
    cv::Mat frame(360, 640, CV_8UC3);
    cv::randu(frame, 0, 256);
    for (const Transformations& t : {AllAdjustments(false), AllAdjustments(true)})
        for (float zoom : {1.0f, 2.0f}) {
            const View view{{641, 361}, zoom, 0, 0};
            const Adjustments adjustments(t);
            // Separate buffers keep the second run from passing on pixels that the first one left
            // behind.
            FrameBuffers one, many;
            cv::setNumThreads(1);
            // The clone detaches the result from the buffers and the frame, whose memory a
            // rendered picture may share.
            const cv::Mat single = RenderWindowPicture(frame, view, adjustments, one).clone();
            cv::Mat adjustedSingle;
            adjustments.Apply(frame, adjustedSingle);
            cv::setNumThreads(4);
            const cv::Mat parallel = RenderWindowPicture(frame, view, adjustments, many);
            cv::Mat adjustedParallel;
            adjustments.Apply(frame, adjustedParallel);
            EXPECT_EQ(cv::norm(single, parallel, cv::NORM_INF), 0) << "zoom " << zoom << ", grey " << t.grayscale;
            EXPECT_EQ(cv::norm(adjustedSingle, adjustedParallel, cv::NORM_INF), 0) << "grey " << t.grayscale;
        }
}

// Enlarged pictures are scaled by the pipeline's own rows, not by cv::resize: they must still be
// cv::resize's bits, whatever the sizes, the zoom, the pan and the frame's row stride.
TEST(WindowPicture, ScaledLikeOpenCvOverRandomSizesZoomsAndPans) {
    std::mt19937 rng(28);
    cv::Mat wide(400, 500, CV_8UC3);
    cv::randu(wide, 0, 256);
    std::uniform_int_distribution<int> length(1, 260);
    std::uniform_real_distribution<float> anyZoom(1.0f, 9.0f);
    // 1.0001 sits just above the point where enlarging begins, so source and target sizes are
    // almost equal there.
    const float zooms[] = {1.5f, 2.0f, 2.5f, 3.0f, 4.0f, 1.0001f, 7.3f};
    const Transformations settings[] = {{}, AllAdjustments(false), AllAdjustments(true)};
    FrameBuffers buffers;
    for (int i = 0; i < 600; ++i) {
        // Widths run from 1 to 260 and heights from 1 to 196, so each part fits into the 500 by
        // 400 picture, down to a single pixel.
        const cv::Size size(length(rng), length(rng) * 3 / 4 + 1);
        // A part of a wider picture: rows that are not back to back.
        const cv::Mat frame = wide(cv::Rect(static_cast<int>(rng() % (wide.cols - size.width + 1)),
                                            static_cast<int>(rng() % (wide.rows - size.height + 1)), size.width,
                                            size.height));
        const float zoom = i % 2 ? zooms[rng() % 7] : anyZoom(rng);
        const cv::Size window(length(rng) + 40, length(rng));
        const int limitX = PanLimit(size.width, zoom, window.width);
        const int limitY = PanLimit(size.height, zoom, window.height);
        // A third of the views at the pan limits, where the crop meets the frame's edges.
        auto pan = [&](int limit) {
            const int pick = static_cast<int>(rng() % 3);
            // The divisor is at least 1, so a limit of 0 is fine and gives a pan of 0. Otherwise
            // the remainder, less the limit, covers -limit to limit with both ends included.
            return pick == 0 ? limit : pick == 1 ? -limit : static_cast<int>(rng() % (2 * limit + 1)) - limit;
        };
        const View view{window, zoom, pan(limitX), pan(limitY)};
        // Settings repeat every three cases and the choice of zoom every two, so within six cases
        // each setting meets both a listed and a random zoom.
        const Transformations& t = settings[i % 3];
        const cv::Mat actual = RenderWindowPicture(frame, view, Adjustments(t), buffers);
        const cv::Mat expected = WindowPictureByTheSteps(frame, view, t);
        ASSERT_EQ(actual.size(), expected.size()) << "case " << i;
        ASSERT_EQ(cv::norm(actual, expected, cv::NORM_INF), 0)
            << "case " << i << ": frame " << size << ", window " << window << ", zoom " << zoom << ", pan " << view.panX
            << "," << view.panY << ", grey " << t.grayscale;
    }
}

TEST(WindowPicture, ScaledRowsTheSameOnOneThreadAndMany) {
    const ThreadCount restore;
    cv::Mat frame(541, 963, CV_8UC3);
    cv::randu(frame, 0, 256);
    // The second view is panned to opposite limits, 944 and -312. The third asks for more than its
    // frame allows: at zoom 2 the limits are 963 - 960 = 3 and 541 - 540 = 1, so the crop has to
    // be held inside the frame.
    const View views[] = {
        {{1283, 717}, 1.7f, 0, 0},
        {{1001, 999}, 3.0f, PanLimit(963, 3.0f, 1001), -PanLimit(541, 3.0f, 999)},
        {{1920, 1080}, 2.0f, 7, -3},
    };
    for (const Transformations& t : {Transformations{}, AllAdjustments(false), AllAdjustments(true)})
        for (const View& view : views) {
            const Adjustments adjustments(t);
            FrameBuffers one, many;
            cv::setNumThreads(1);
            const cv::Mat single = RenderWindowPicture(frame, view, adjustments, one).clone();
            cv::setNumThreads(8);
            const cv::Mat parallel = RenderWindowPicture(frame, view, adjustments, many);
            EXPECT_EQ(cv::norm(single, parallel, cv::NORM_INF), 0) << "zoom " << view.zoom << ", grey " << t.grayscale;
            // Agreement between thread counts alone would also accept the same wrong picture
            // twice, so the result is compared with the separate steps as well.
            EXPECT_EQ(cv::norm(parallel, WindowPictureByTheSteps(frame, view, t), cv::NORM_INF), 0)
                << "zoom " << view.zoom << ", grey " << t.grayscale;
        }
}

// The source is a rectangle in frame pixels, the visible size is in window pixels. At zoom 2 a
// 1280 wide window needs 640 frame pixels, starting at (1920 - 640) / 2 = 640; a pan of 1280 moves
// that by 1280 / 2 = 640 to 1280, ending at 1920. At zoom 0.49999991 the width 959.9998 is cut to
// 959, and 959 divided by the zoom is cut to 1918.
TEST(Zoom, CropForTheViewTable) {
    struct Case {
        const char* name;
        cv::Size frame;
        View view;
        cv::Rect source;
        cv::Size visible;
    };
    const Case cases[] = {
        // One row per case, laid out by hand.
        // clang-format off
        {"small frame shown whole", {640, 480}, {{1280, 720}, 1.0f, 0, 0}, {0, 0, 640, 480}, {640, 480}},
        {"large frame cut around the centre", {1920, 1080}, {{1280, 720}, 1.0f, 0, 0}, {320, 180, 1280, 720},
         {1280, 720}},
        {"panned to the right limit", {1920, 1080}, {{1280, 720}, 1.0f, 320, -180}, {640, 0, 1280, 720}, {1280, 720}},
        {"zoom 2.0", {1920, 1080}, {{1280, 720}, 2.0f, 0, 0}, {640, 360, 640, 360}, {1280, 720}},
        {"zoom 2.0 at the pan limits", {1920, 1080}, {{1280, 720}, 2.0f, 1280, 720}, {1280, 720, 640, 360},
         {1280, 720}},
        {"five times minus", {1920, 1080}, {{1280, 720}, 0.49999991f, 0, 0}, {0, 0, 1918, 1078}, {959, 539}},
        // Odd window at the largest pan: the crop would end one pixel past the frame.
        {"odd window stays inside", {1920, 1080}, {{1279, 719}, 1.0f, 321, 181}, {641, 361, 1279, 719},
         {1279, 719}},
        {"zoom larger than the window keeps one pixel", {1920, 1080}, {{1280, 720}, 5000.0f, 0, 0},
         {960, 540, 1, 1}, {1280, 720}},
        {"empty window shows nothing", {1920, 1080}, {{0, 720}, 1.0f, 0, 0}, {}, {}},
        {"huge zoom does not overflow", {1920, 1080}, {{1280, 720}, 3.0e38f, 0, 0}, {1, 1, 1, 1}, {1280, 720}},
        // clang-format on
    };
    for (const Case& c : cases) {
        const ZoomCrop crop = ComputeZoomCrop(c.frame, c.view);
        EXPECT_EQ(crop.source, c.source) << c.name;
        EXPECT_EQ(crop.visible, c.visible) << c.name;
        // The crop must end within the frame, since taking a cv::Mat region beyond it throws. An
        // empty view has no crop to check.
        if (!crop.visible.empty()) {
            EXPECT_LE(crop.source.x + crop.source.width, c.frame.width) << c.name;
            EXPECT_LE(crop.source.y + crop.source.height, c.frame.height) << c.name;
        }
    }
}

TEST(Zoom, ZoomTwoEnlargesTheCentreBilinearly) {
    cv::Mat frame(1080, 1920, CV_8UC3);
    cv::randu(frame, 0, 256);
    cv::Mat buffer;
    const cv::Mat zoomed = ApplyZoom(frame, {{1280, 720}, 2.0f, 0, 0}, buffer);
    cv::Mat expected;
    cv::resize(frame(cv::Rect(640, 360, 640, 360)), expected, {1280, 720}, 0, 0, cv::INTER_LINEAR);
    EXPECT_EQ(cv::norm(zoomed, expected, cv::NORM_INF), 0);
}

TEST(Zoom, PanLimits) {
    struct Case {
        int frame;
        float zoom;
        int window;
        int limit;
    };
    // The limits fit half the zoomed frame minus half the window, each half cut to an integer on
    // its own, and never below 0. So 1921 against 1280 gives 960 - 640 = 320, while 1920 against
    // 1279 gives 960 - 639 = 321.
    const Case cases[] = {{1920, 1.0f, 1280, 320}, {1080, 1.0f, 720, 180},       {1920, 2.0f, 1280, 1280},
                          {1080, 2.0f, 720, 720},  {1920, 0.49999991f, 1280, 0}, {640, 1.0f, 1280, 0},
                          {1921, 1.0f, 1280, 320}, {1920, 1.0f, 1279, 321}};
    for (const Case& c : cases) EXPECT_EQ(PanLimit(c.frame, c.zoom, c.window), c.limit) << c.frame << " " << c.zoom;
    EXPECT_EQ(ClampToLimit(400, 320), 320);
    EXPECT_EQ(ClampToLimit(-400, 320), -320);
    EXPECT_EQ(ClampToLimit(-100, 320), -100);
    EXPECT_EQ(ClampToLimit(5, 0), 0);
}

// Steps are 0.1 below 1 and 0.5 above it, with 0.1 as the floor. At exactly 1 the direction
// decides: out goes to 0.9, in goes to 1.5. The expected values include the rounding error that
// single precision gathers, so computing in double would fail here.
TEST(Zoom, KeyStepsInSinglePrecision) {
    float z = 1.0f;
    z = ZoomOut(z);
    EXPECT_EQ(z, 0.89999998f);
    EXPECT_EQ(ZoomIn(z), 1.0f);
    z = 1.0f;
    const float afterMinus[] = {0.89999998f, 0.79999995f, 0.69999993f, 0.5999999f, 0.49999991f,
                                0.39999992f, 0.29999992f, 0.19999993f, 0.1f,       0.1f};
    for (float expected : afterMinus) {
        z = ZoomOut(z);
        EXPECT_EQ(z, expected);
    }
    // Nine steps up from 0.1 end just above 1, not on it. The next step out is therefore the large
    // one and lands near 0.5, not 0.9.
    z = 0.1f;
    for (int i = 0; i < 9; ++i) z = ZoomIn(z);
    EXPECT_EQ(z, 1.0000001f);
    EXPECT_EQ(ZoomOut(z), 0.50000012f);
    EXPECT_EQ(ZoomIn(1.0f), 1.5f);
    EXPECT_EQ(ZoomIn(ZoomIn(1.0f)), 2.0f);
}

// The sign of the delta picks the direction, and one notch of 120 moves the zoom by the same steps
// as a key press, including the floor at 0.1.
TEST(Zoom, WheelNotches) {
    EXPECT_EQ(ZoomByWheel(1.0f, -120), 0.89999998f);
    EXPECT_EQ(ZoomByWheel(1.0f, 120), 1.5f);
    EXPECT_EQ(ZoomByWheel(0.5f, 120), 0.60000002f);
    EXPECT_EQ(ZoomByWheel(2.0f, -120), 1.5f);
    EXPECT_EQ(ZoomByWheel(0.1f, -120), 0.1f);
}

TEST(Compose, PictureCentredOnBlack) {
    EXPECT_EQ(PlaceOnWindow({640, 480}, {1280, 720}), cv::Rect(320, 120, 640, 480));
    // Half the picture is taken from half the window, each cut to an integer: 640 - 479 = 161 and
    // 360 - 269 = 91. Halving the difference would give 160 and 90.
    EXPECT_EQ(PlaceOnWindow({959, 539}, {1280, 720}), cv::Rect(161, 91, 959, 539));
    EXPECT_EQ(PlaceOnWindow({1280, 720}, {1280, 720}), cv::Rect(0, 0, 1280, 720));

    cv::Mat picture(480, 640, CV_8UC1, cv::Scalar(200));
    cv::Mat out;
    ComposeOnBlack(picture, {1280, 720}, true, out);
    ASSERT_EQ(out.type(), CV_8UC1);
    // The picture covers columns 320 to 959 and rows 120 to 599. The probes sit on its first and
    // last pixel and just outside them; the count after them shows that nothing else was drawn and
    // nothing was lost.
    EXPECT_EQ(out.at<uchar>(120, 320), 200);
    EXPECT_EQ(out.at<uchar>(119, 320), 0);
    EXPECT_EQ(out.at<uchar>(120, 319), 0);
    EXPECT_EQ(out.at<uchar>(599, 959), 200);
    EXPECT_EQ(out.at<uchar>(600, 960), 0);
    EXPECT_EQ(cv::countNonZero(out), 640 * 480);
}

}  // namespace
}  // namespace tavlo

namespace tavlo {
namespace {

// Width and height are limited separately and the position is left alone, even where it is
// negative or lets the window reach past the screen edge. An empty screen size means no limit, as
// cutting to it would leave no window.
TEST(Compose, TheWindowIsNoLargerThanTheScreenAndKeepsItsPlace) {
    const cv::Size screen{1920, 1080};
    EXPECT_EQ(FitWindowToScreen({100, 50, 192000, 720}, screen), cv::Rect(100, 50, 1920, 720));
    EXPECT_EQ(FitWindowToScreen({-300, 0, 1280, 5000}, screen), cv::Rect(-300, 0, 1280, 1080));
    EXPECT_EQ(FitWindowToScreen({10, 20, 1920, 1080}, screen), cv::Rect(10, 20, 1920, 1080));
    EXPECT_EQ(FitWindowToScreen({10, 20, 192000, 108000}, {}), cv::Rect(10, 20, 192000, 108000));  // screen unknown
}

// Bright rows of a picture: first and last row with a pixel above 200.
std::pair<int, int> BrightRows(const cv::Mat& grey) {
    // Both stay -1 when no row is bright enough. The range includes both ends, and the picture
    // must have one channel, which cv::minMaxLoc requires here.
    int first = -1, last = -1;
    for (int y = 0; y < grey.rows; ++y) {
        double max = 0;
        cv::minMaxLoc(grey.row(y), nullptr, &max);
        if (max > 200) {
            if (first < 0) first = y;
            last = y;
        }
    }
    return {first, last};
}

// The sizes include a narrow, tall window and a wide, flat one, so that either the width or the
// height can be what restricts the text.
TEST(NoPicture, DarkWithLargeWhiteTextThatFitsTheWindow) {
    for (const cv::Size size : {cv::Size(1280, 720), cv::Size(640, 480), cv::Size(320, 900), cv::Size(1920, 200)}) {
        cv::Mat picture;
        DrawNoPicture(size, "Camera 1 sends nothing. Trying again.", picture);
        ASSERT_EQ(picture.size(), size);
        ASSERT_EQ(picture.type(), CV_8UC3);
        cv::Mat channels[3];
        cv::split(picture, channels);
        EXPECT_EQ(cv::countNonZero(channels[0] != channels[1]) + cv::countNonZero(channels[1] != channels[2]), 0)
            << size << ": only white, black and the grey of smooth edges";
        const cv::Mat& grey = channels[0];
        EXPECT_GT(cv::countNonZero(grey == 0), size.area() * 8 / 10) << size << ": mostly black";
        EXPECT_GT(cv::countNonZero(grey == 255), 0) << size << ": white text";
        // Large: the heading is a fifth of the height or nine tenths of the width.
        const auto [first, last] = BrightRows(grey);
        int baseline = 0;
        const cv::Size letters = cv::getTextSize(kNoPictureHeading, cv::FONT_HERSHEY_DUPLEX, 1.0, 2, &baseline);
        // The smaller of the two scales is the one at which the heading fits both ways; at 1280 by
        // 720 the height alone would allow letters of 144 pixels. The bright rows may span more
        // than the heading, so this is a lower bound.
        const double scale = std::min(size.width * 0.9 / letters.width, size.height / 5.0 / letters.height);
        EXPECT_GE(last - first, static_cast<int>(letters.height * scale)) << size;
        EXPECT_GT(first, 0) << size;
        EXPECT_LT(last, size.height - 1) << size << ": the text stays inside";
        // Nothing touches the left and right edges.
        EXPECT_EQ(cv::countNonZero(grey.col(0)) + cv::countNonZero(grey.col(size.width - 1)), 0) << size;
    }
    // Too small for legible text: plain black, never an empty picture.
    for (const cv::Size size : {cv::Size(40, 30), cv::Size(1, 1), cv::Size(0, 0)}) {
        cv::Mat picture;
        DrawNoPicture(size, "detail", picture);
        // Each side is raised to at least 1, so a 0 by 0 request gives one black pixel, while 40
        // by 30 keeps its size.
        EXPECT_EQ(picture.size(), cv::Size(std::max(size.width, 1), std::max(size.height, 1)));
        // cv::countNonZero takes one channel only, so the colour picture is viewed as a
        // single-channel one three times as wide.
        EXPECT_EQ(cv::countNonZero(picture.reshape(1)), 0) << size;
    }
}

}  // namespace
}  // namespace tavlo
