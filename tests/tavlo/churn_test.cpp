// The running viewer while another program keeps rewriting, truncating, breaking and deleting
// its settings file with plain (non-atomic) writes, as a host does. Whatever the watcher reads
// on the way, the viewer has to end up showing the last valid settings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "config/config.h"
#include "program.h"
#include "support.h"
#include "tavlo.h"
#ifdef _WIN32
#include "win_desk.h"
#else
#include "x_display.h"
#endif

namespace tavlo {
namespace {

using namespace std::chrono_literals;
using test::RunWithScript;
using test::WaitFor;
namespace fs = std::filesystem;

using test::kDeadline;
// Each operation is one of four kinds with equal chance, so about 250 of each are expected.
constexpr int kOperations = 1000;
const cv::Size kFrame{640, 480};

// One complete set of settings, kept both as values to compare with the viewer's state and,
// through Text(), as the file that should produce them.
struct Variant {
    int webcamIndex;
    cv::Rect window;
    Transformations t;
    std::string Text() const {
        return test::SettingsText(
            webcamIndex, 1, window,
            fmt::format(
                R"({{"color_offset": {{"v0": {}, "v1": {}, "v2": {}}}, "inverse": {}, "grayscale": {}, "brightness": {}, "contrast": {}}})",
                t.color_offset[0], t.color_offset[1], t.color_offset[2], t.inverse, t.grayscale, t.brightness,
                t.contrast));
    }
};

Variant RandomVariant(std::mt19937& rng) {
    auto in = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    Variant v;
    v.webcamIndex = in(0, 1);
    // The ranges keep the window between 160x120 and 640x480, with its right edge at 1240 at most
    // and its bottom edge at 880 at most.
    v.window = {in(0, 600), in(0, 400), in(160, 640), in(120, 480)};
    // The fourth channel stays 0 because Text() writes no "v3" and the comparison covers all four.
    v.t.color_offset = cv::Scalar(in(-40, 40), in(-40, 40), in(-40, 40), 0);
    v.t.inverse = in(0, 1) == 1;
    v.t.grayscale = in(0, 1) == 1;
    // Whole numbers this small are exact as floats, so they come back from the file's text
    // unchanged.
    v.t.brightness = static_cast<float>(in(-40, 40));
    v.t.contrast = static_cast<float>(in(-60, 60));
    return v;
}

// Exact comparison works here because RandomVariant draws only whole numbers.
bool SameTransformations(const Transformations& a, const Transformations& b) {
    return a.color_offset == b.color_offset && a.inverse == b.inverse && a.grayscale == b.grayscale &&
           a.brightness == b.brightness && a.contrast == b.contrast;
}

// The variable is read as a decimal number; without it each run draws a new seed, which the test
// prints and records.
unsigned ChurnSeed() {
    if (const char* fixed = std::getenv("TAVLO_CHURN_SEED"))
        return static_cast<unsigned>(std::strtoul(fixed, nullptr, 10));
    return std::random_device{}();
}

class ViewerChurn : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running.
        if (!test::HaveDisplay()) GTEST_SKIP() << "no X display";
    }
};

TEST_F(ViewerChurn, PlainRewritesTruncationsBreakagesAndDeletionsEndOnTheLastValidSettings) {
    const unsigned seed = ChurnSeed();
    std::cout << "churn seed " << seed << " (TAVLO_CHURN_SEED=" << seed << " replays it)" << std::endl;
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 rng(seed);

    test::TempDir dir;
    const auto path = dir.Path() / "tavlo.json";
    // A valid file must be there before the first ReadConfig.
    test::WriteFile(path, RandomVariant(rng).Text());
    // Indexes 0 and 1 are the ones RandomVariant can choose, so every valid variant names a camera
    // that exists.
    test::FakeCameraSet cameras{{{0, kFrame}, {1, kFrame}}};
    Viewer viewer("Tavlo", cameras.Opener());
    // A short poll, so the watcher meets the file half-written many times.
    Config config(path, 10ms);
    // The callback is set before the first read so that the viewer receives the initial settings
    // too.
    config.SetCallback(ConfigCallback{&viewer});
    config.ReadConfig();

    int counts[4] = {};
    // The target is drawn before the churn starts. The results below are declared outside the
    // script because they are checked after RunWithScript returns.
    const Variant last = RandomVariant(rng);
    bool settled = false, placed = false, shown = false;
    Viewer::State final{};
    std::optional<cv::Rect> placement;
    RunWithScript(viewer, cameras, [&] {
        auto pause = [&] {
            // Pauses of 0 to 5 ms against a 10 ms poll let several operations fall between two
            // polls, while others are met halfway.
            std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 5000)(rng)));
        };
        for (int i = 0; i < kOperations; ++i) {
            const int op = std::uniform_int_distribution<int>(0, 3)(rng);
            ++counts[op];
            const std::string text = RandomVariant(rng).Text();
            std::error_code ec;
            switch (op) {
                case 0:  // rewritten in place
                    test::WriteFile(path, text);
                    break;
                case 1:  // cut short, as by a writer that died
                    test::WriteFile(path, text);
                    // The new length lies between 0 and text.size() - 1, so the file may end up
                    // empty but is never left with the full text. The error code overload reports
                    // a failure without throwing.
                    fs::resize_file(path, std::uniform_int_distribution<std::size_t>(0, text.size() - 1)(rng), ec);
                    break;
                case 2:  // not JSON at all, or JSON with its end replaced
                    // Odd rounds write plain garbage; even rounds keep the first half of valid
                    // settings and close it with the wrong brackets.
                    test::WriteFile(path, i % 2 ? "{ this is not json" : text.substr(0, text.size() / 2) + "]]}");
                    break;
                case 3:  // deleted, then written anew
                    fs::remove(path, ec);
                    // The pause leaves time for a poll to find no file at all.
                    pause();
                    test::WriteFile(path, text);
                    break;
            }
            pause();
        }
        // Whatever the last random operation left behind is replaced by valid settings, and
        // nothing touches the file afterwards.
        test::WriteFile(path, last.Text());

        settled = WaitFor(
            [&] {
                const auto s = viewer.Snapshot();
                return s.webcamIndex == last.webcamIndex && s.window == last.window &&
                       SameTransformations(s.transformations, last.t);
            },
            kDeadline);
        final = viewer.Snapshot();
        // The predicate stores each placement it reads, leaving the latest for the failure
        // message. A missing window gives an empty optional, which never equals the wanted
        // rectangle, so waiting goes on.
        placed = WaitFor([&] { return (placement = test::ViewerPlacement()) == last.window; }, kDeadline);
        // The picture itself: the last camera with the last adjustments, in the last window.
        const cv::Point at{last.window.width / 3, last.window.height / 3};
        const cv::Vec3b expected = test::ShownPixel(kFrame, 10 * (last.webcamIndex + 1), last.window.size(), 1.0f, 0, 0,
                                                    last.t, at);
        // The picture may follow the reported state later, so the pixel is polled as well. For a
        // 300x240 window at (100, 50), the point (100, 80) inside it is screen pixel (200, 130).
        shown = WaitFor([&] { return test::ScreenPixel(last.window.x + at.x, last.window.y + at.y) == expected; },
                        kDeadline);
    });
    std::cout << fmt::format("operations: {} rewrites, {} truncations, {} invalid, {} delete+restore", counts[0],
                             counts[1], counts[2], counts[3])
              << std::endl;
    // These checks do not stop the test, so one run reports state, placement and picture
    // separately, each with the seed to replay.
    EXPECT_TRUE(settled) << "seed " << seed << ": shows camera " << final.webcamIndex << " in " << final.window
                         << ", wanted camera " << last.webcamIndex << " in " << last.window;
    std::ostringstream seen;
    if (placement)
        seen << *placement;
    else
        seen << "no window";
    EXPECT_TRUE(placed) << "seed " << seed << ": the window is at " << seen.str() << ", wanted " << last.window;
    EXPECT_TRUE(shown) << "seed " << seed;
}

}  // namespace
}  // namespace tavlo
