// Reading colours: names, colours and the key's order, the threshold, and every window picture
// with them bit for bit what the plain steps give.
#include <gtest/gtest.h>

#include <random>

#include <opencv2/core/utility.hpp>
#include <string>
#include <vector>

#include "logic/pipeline.h"
#include "logic/reading_colors.h"
#include "support.h"

namespace tavlo {
namespace {

using test::WindowPictureByTheSteps;

const cv::Vec3b kBlack(0, 0, 0), kWhite(255, 255, 255), kYellow(0, 255, 255), kBlue(255, 0, 0);

TEST(ReadingColors, NamesColoursAndTheOrderOfTheKey) {
    struct Row {
        const char* name;
        cv::Vec3b ink, paper;
    };
    const Row rows[] = {
        {"black-on-white", kBlack, kWhite},   {"white-on-black", kWhite, kBlack}, {"yellow-on-black", kYellow, kBlack},
        {"black-on-yellow", kBlack, kYellow}, {"yellow-on-blue", kYellow, kBlue}, {"white-on-blue", kWhite, kBlue},
    };
    // From "off" the key goes through the table in order and back to "off".
    ReadingColors colors = ReadingColors::Off;
    EXPECT_STREQ(ReadingColorsName(colors), "off");
    EXPECT_EQ(ReadingColorsNamed("off"), ReadingColors::Off);
    for (const Row& row : rows) {
        colors = NextReadingColors(colors);
        EXPECT_STREQ(ReadingColorsName(colors), row.name);
        EXPECT_EQ(ReadingColorsNamed(row.name), colors);
        EXPECT_EQ(ColorsOf(colors).ink, row.ink) << row.name;
        EXPECT_EQ(ColorsOf(colors).paper, row.paper) << row.name;
    }
    EXPECT_EQ(NextReadingColors(colors), ReadingColors::Off);
    for (const char* name : {"yelow-on-black", "Black-on-white", "", "black on white", "black-on-white "})
        EXPECT_FALSE(ReadingColorsNamed(name).has_value()) << '"' << name << '"';
}

TEST(ReadingColors, RowsThatChooseTheAutomaticThreshold) {
    struct Case {
        cv::Size picture;
        int first, step, run, count;
        std::vector<int> rows;  // the first few
    };
    const Case cases[] = {
        // Every 32nd row in runs of 4: 17 runs, the 16 gaps between them centred.
        {{3840, 2160}, 54, 128, 4, 68, {54, 55, 56, 57, 182, 183}},
        {{1920, 1080}, 10, 32, 4, 136, {10, 11, 12, 13, 42}},
        {{1280, 720}, 6, 16, 4, 180, {6, 7, 8, 9, 22}},
        {{640, 480}, 2, 8, 4, 240, {2, 3, 4, 5, 10}},
        // Up to 2^18 pixels, every row.
        {{512, 512}, 0, 1, 1, 512, {0, 1, 2}},
        {{100, 10}, 0, 1, 1, 10, {0, 1}},
        {{300000, 1}, 0, 1, 1, 1, {0}},
        {{0, 0}, 0, 1, 1, 0, {}},
    };
    for (const Case& c : cases) {
        const SampleRows rows = ThresholdSampleRows(c.picture);
        EXPECT_EQ(rows.first, c.first) << c.picture;
        EXPECT_EQ(rows.step, c.step) << c.picture;
        EXPECT_EQ(rows.run, c.run) << c.picture;
        EXPECT_EQ(rows.count, c.count) << c.picture;
        for (std::size_t i = 0; i < c.rows.size(); ++i)
            EXPECT_EQ(rows.Row(static_cast<int>(i)), c.rows[i]) << c.picture;
        if (rows.count > 0) EXPECT_LT(rows.Row(rows.count - 1), c.picture.height) << c.picture;
    }
}

cv::Mat Values(const std::vector<std::pair<int, int>>& counts) {
    cv::Mat m;
    for (const auto& [value, n] : counts) m.push_back(cv::Mat(n, 1, CV_8UC1, cv::Scalar(value)));
    return m.reshape(1, 10);
}

TEST(ReadingColors, OtsuPutsTheDarkerClassIntoInk) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> values;  // value, how many of 100
        int inkBelow;
    };
    const Case cases[] = {
        {"half ink at 40, half paper at 200", {{40, 50}, {200, 50}}, 41},
        {"a tenth ink at 30", {{30, 10}, {210, 90}}, 31},
        {"20 and 100 against 220", {{20, 30}, {100, 30}, {220, 40}}, 101},
        {"a blank page is paper", {{128, 100}}, 1},
        {"black is ink", {{0, 100}}, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(OtsuInkThreshold(Values(c.values)), c.inkBelow) << c.name;
}

TEST(ReadingColors, InkIsBelowTheThreshold) {
    // Grey values 0, 127, 128, 254, 255 in a row.
    const cv::Mat grey = (cv::Mat_<std::uint8_t>(1, 5) << 0, 127, 128, 254, 255);
    struct Case {
        int threshold;
        std::vector<bool> ink;
    };
    const Case cases[] = {
        {0, {false, false, false, false, false}},
        {1, {true, false, false, false, false}},
        {128, {true, true, false, false, false}},
        {255, {true, true, true, true, false}},
    };
    for (const Case& c : cases) {
        cv::Mat out;
        EXPECT_EQ(ReadingStep(ReadingColors::YellowOnBlue, c.threshold).Apply(grey, out), c.threshold);
        ASSERT_EQ(out.type(), CV_8UC3);
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(out.at<cv::Vec3b>(0, x), c.ink[x] ? kYellow : kBlue)
                << "threshold " << c.threshold << ", x " << x;
    }
}

// A page: paper 220 with ink 30 in a band of rows and a column, in colour or grey frames.
cv::Mat Page(cv::Size size) {
    cv::Mat page(size, CV_8UC3, cv::Scalar(215, 220, 225));
    page.rowRange(size.height / 3, size.height / 3 + 4).setTo(cv::Scalar(30, 35, 40));
    page.colRange(size.width / 2, size.width / 2 + 3).setTo(cv::Scalar(30, 35, 40));
    return page;
}

// Pixels that are the ink's or the paper's colour.
std::size_t OnlyInkAndPaper(const cv::Mat& picture, const InkAndPaper& pair) {
    std::size_t n = 0;
    for (auto it = picture.begin<cv::Vec3b>(); it != picture.end<cv::Vec3b>(); ++it)
        n += *it == pair.ink || *it == pair.paper;
    return n;
}

TEST(ReadingColors, APageBecomesInkAndPaperInThePairsColours) {
    const cv::Mat page = Page({160, 90});
    FrameBuffers buffers;
    for (const char* name : {"black-on-white", "yellow-on-black", "white-on-blue"}) {
        Transformations t;
        t.reading_colors = *ReadingColorsNamed(name);
        const cv::Mat shown = RenderWindowPicture(page, {{160, 90}, 1.0f, 0, 0}, Adjustments(t), buffers);
        ASSERT_EQ(shown.type(), CV_8UC3) << name;
        const InkAndPaper pair = ColorsOf(t.reading_colors);
        EXPECT_EQ(shown.at<cv::Vec3b>(31, 10), pair.ink) << name;
        EXPECT_EQ(shown.at<cv::Vec3b>(60, 81), pair.ink) << name;
        EXPECT_EQ(shown.at<cv::Vec3b>(0, 0), pair.paper) << name;
        EXPECT_EQ(shown.at<cv::Vec3b>(89, 159), pair.paper) << name;
        EXPECT_EQ(OnlyInkAndPaper(shown, pair), shown.total()) << name;
        // Paper is grey 221, ink 36: Otsu's darker class ends at the ink.
        EXPECT_EQ(buffers.inkBelow, 37) << name;
    }
    // In grey mode, with bars around it, the picture has three channels and black bars.
    Transformations t;
    t.grayscale = true;
    t.reading_colors = ReadingColors::BlackOnYellow;
    const cv::Mat shown = RenderWindowPicture(page, {{200, 100}, 1.0f, 0, 0}, Adjustments(t), buffers);
    ASSERT_EQ(shown.type(), CV_8UC3);
    EXPECT_EQ(shown.at<cv::Vec3b>(0, 0), kBlack);
    EXPECT_EQ(shown.at<cv::Vec3b>(5, 20), kYellow);
    EXPECT_EQ(shown.at<cv::Vec3b>(5 + 31, 20 + 10), kBlack);
}

// Every path to the window picture (enlarged by the pipeline's scaler, shrunk by cv::resize, a
// frame cut to the window, frames of other kinds), every pair and both kinds of threshold, with
// and without the other adjustments, in colour and in grey mode.
TEST(ReadingColors, WindowPicturesAsByThePlainStepsBitForBit) {
    std::mt19937 rng(38);
    cv::Mat frame(181, 243, CV_8UC3);
    cv::randu(frame, 0, 256);
    cv::GaussianBlur(frame, frame, {7, 7}, 2);  // patches of similar values, as a picture has
    const cv::Mat page = Page({243, 181});
    cv::Mat grey16, bgra;
    cv::cvtColor(frame, bgra, cv::COLOR_BGR2BGRA);
    cv::Mat(frame.size(), CV_16UC1, cv::Scalar(0)).copyTo(grey16);
    cv::randu(grey16, 0, 65536);
    const View views[] = {
        {{243, 181}, 1.0f, 0, 0},    {{300, 200}, 1.0f, 0, 0},    {{120, 80}, 1.0f, 40, -20},
        {{243, 181}, 2.0f, 60, 45},  {{257, 199}, 3.5f, -300, 9}, {{243, 181}, 0.5f, 0, 0},
        {{100, 300}, 1.25f, 0, 0},   {{33, 17}, 5000.0f, 0, 0},   {{0, 90}, 1.0f, 0, 0},
        {{1283, 717}, 6.0f, 11, -7},
    };
    std::vector<Transformations> settings;
    for (int i = 0; i < 7 * 6; ++i) {
        Transformations t;
        t.reading_colors = static_cast<ReadingColors>(1 + i % 6);
        const int kind = i / 6;
        t.grayscale = kind % 2 == 1;
        if (kind >= 2) t.inverse = true;
        if (kind >= 4) t.color_offset = cv::Scalar(-12, 7, 20, 0);
        if (kind == 6) {
            t.brightness = -9;
            t.contrast = 35;
        }
        t.reading_threshold = i % 3 == 0 ? static_cast<int>(rng() % 256) : kAutoThreshold;
        settings.push_back(t);
    }
    FrameBuffers buffers;
    for (const cv::Mat* input : std::vector<const cv::Mat*>{&frame, &page, &grey16, &bgra})
        for (std::size_t s = 0; s < settings.size(); ++s) {
            const Transformations& t = settings[s];
            const Adjustments adjustments(t);
            for (const View& view : views) {
                // Other kinds of frames take the separate steps anyway: a few views are enough.
                if (input->type() != CV_8UC3 && &view != &views[3]) continue;
                int expectedInk = 0;
                const cv::Mat expected = WindowPictureByTheSteps(*input, view, t, &expectedInk);
                const cv::Mat actual = RenderWindowPicture(*input, view, adjustments, buffers);
                const std::string what = std::string(ReadingColorsName(t.reading_colors)) + ", threshold " +
                                         std::to_string(t.reading_threshold) + ", grey " + std::to_string(t.grayscale) +
                                         ", settings " + std::to_string(s) + ", frame type " +
                                         std::to_string(input->type()) + ", window " +
                                         std::to_string(view.window.width) + "x" + std::to_string(view.window.height) +
                                         ", zoom " + std::to_string(view.zoom);
                ASSERT_EQ(actual.size(), expected.size()) << what;
                ASSERT_EQ(actual.type(), expected.type()) << what;
                EXPECT_EQ(cv::norm(actual, expected, cv::NORM_INF), 0) << what;
                EXPECT_EQ(buffers.inkBelow, expectedInk) << what;
            }
        }
}

// Pictures large enough that the threshold comes from a sample of rows, scaled by the pipeline,
// on one thread and on several: the rows' split must not change a bit.
TEST(ReadingColors, LargePicturesAsByThePlainStepsBitForBit) {
    const test::ThreadCount restore;
    cv::Mat frame(1080, 1920, CV_8UC3);
    cv::randu(frame, 0, 256);
    cv::GaussianBlur(frame, frame, {9, 9}, 3);
    Transformations colour;
    colour.reading_colors = ReadingColors::YellowOnBlack;
    Transformations grey = colour;
    grey.grayscale = true;
    grey.contrast = 60;
    Transformations inverted = colour;  // a colour stage before grey
    inverted.inverse = true;
    FrameBuffers buffers;
    for (const Transformations& t : {colour, grey, inverted})
        for (const View& view : {View{{1920, 1080}, 1.0f, 0, 0}, View{{1920, 1080}, 2.0f, 100, -50},
                                 View{{1283, 721}, 3.3f, -9, 4}, View{{1280, 720}, 0.6f, 0, 0}}) {
            int expectedInk = 0;
            const cv::Mat expected = WindowPictureByTheSteps(frame, view, t, &expectedInk);
            for (int threads : {1, 4}) {
                cv::setNumThreads(threads);
                const cv::Mat actual = RenderWindowPicture(frame, view, Adjustments(t), buffers);
                const std::string what = "zoom " + std::to_string(view.zoom) + ", grey " + std::to_string(t.grayscale) +
                                         ", inverse " + std::to_string(t.inverse) + ", threads " +
                                         std::to_string(threads);
                EXPECT_EQ(cv::norm(actual, expected, cv::NORM_INF), 0) << what;
                EXPECT_EQ(buffers.inkBelow, expectedInk) << what;
            }
        }
}

}  // namespace
}  // namespace tavlo
