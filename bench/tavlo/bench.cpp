// Figures of the camera picture pipeline, one per line: name value unit.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

#include "pipeline.h"
#include "tavlo.h"

namespace {

using Clock = std::chrono::steady_clock;
const cv::Size kFrame{1920, 1080};
constexpr int kRuns = 200;

void Print(const std::string& name, double value, const char* unit) {
    std::printf("%s %.3f %s\n", name.c_str(), value, unit);
    std::fflush(stdout);
}

struct Figures {
    double median;
    double p99;
};

Figures Time(const cv::Mat& frame, const tavlo::View& view, const tavlo::Transformations& t) {
    const tavlo::Adjustments adjustments(t);
    cv::Mat buffer, out;
    std::vector<double> ms;
    for (int i = 0; i < kRuns + 10; ++i) {
        const auto start = Clock::now();
        adjustments.Apply(tavlo::ApplyZoom(frame, view, buffer), out);
        const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (i >= 10) ms.push_back(elapsed);
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[ms.size() * 99 / 100]};
}

tavlo::Transformations All() {
    tavlo::Transformations t;
    t.color_offset = cv::Scalar(10, -20, 30, 0);
    t.inverse = true;
    t.grayscale = true;
    t.brightness = 15;
    t.contrast = 40;
    return t;
}

// The same frame through the plain steps, for the bit-for-bit check.
cv::Mat Steps(const cv::Mat& frame, const tavlo::View& view, const tavlo::Transformations& t) {
    cv::Mat buffer;
    cv::Mat picture = tavlo::ApplyZoom(frame, view, buffer).clone();
    tavlo::ApplyAdjustmentSteps(t, picture);
    return picture;
}

// A camera that delivers `frames` 1080p frames as fast as they are read, then an empty one.
class BenchCamera : public cv::VideoCapture {
public:
    explicit BenchCamera(int frames_) : frames(frames_) {
        picture.create(kFrame, CV_8UC3);
        cv::randu(picture, 0, 256);
    }
    bool isOpened() const override { return true; }
    bool read(cv::OutputArray image) override {
        if (frames-- > 0)
            picture.copyTo(image);
        else
            image.release();
        return true;
    }
    double get(int prop) const override {
        return prop == cv::CAP_PROP_FRAME_WIDTH ? kFrame.width : prop == cv::CAP_PROP_FRAME_HEIGHT ? kFrame.height : 0;
    }

private:
    int frames;
    cv::Mat picture;
};

double LoopFps(int frames) {
    tavlo::Viewer viewer("Tavlo", [frames](int) { return std::make_unique<BenchCamera>(frames); });
    viewer.SetWebcamIndex(0);
    viewer.SetWindow({0, 0, 1280, 720});
    const auto start = Clock::now();
    viewer.CaptureWebcam();
    return frames / std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds ffmpeg needs for a filter chain over the raw frames in `input`, one thread.
double FfmpegSeconds(const std::string& input, int frames, const std::string& filters) {
    const std::string command = "ffmpeg -v error -threads 1 -filter_threads 1 -f rawvideo -pix_fmt bgr24 -s 1920x1080 -i '" +
                                input + "' -vf '" + filters + "' -frames:v " + std::to_string(frames) +
                                " -f rawvideo -y /dev/null";
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
    cv::setNumThreads(1);
    cv::Mat frame(kFrame, CV_8UC3);
    cv::randu(frame, 0, 256);

    struct Case {
        const char* name;
        tavlo::Transformations t;
    };
    std::vector<Case> cases{{"none", {}}};
    cases.push_back({"offset", {}});
    cases.back().t.color_offset = cv::Scalar(10, -20, 30, 0);
    cases.push_back({"inverse", {}});
    cases.back().t.inverse = true;
    cases.push_back({"grayscale", {}});
    cases.back().t.grayscale = true;
    cases.push_back({"brightness", {}});
    cases.back().t.brightness = 15;
    cases.push_back({"contrast", {}});
    cases.back().t.contrast = 40;
    cases.push_back({"all", All()});

    for (float zoom : {1.0f, 2.0f}) {
        const tavlo::View view{kFrame, zoom, 0, 0};
        const std::string z = zoom == 1.0f ? "zoom1" : "zoom2";
        double none = 0, all = 0;
        bool identical = true;
        for (const Case& c : cases) {
            const Figures f = Time(frame, view, c.t);
            Print("tavlo.apply." + z + "." + c.name + ".median", f.median, "ms");
            Print("tavlo.apply." + z + "." + c.name + ".p99", f.p99, "ms");
            if (std::string(c.name) == "none") none = f.median;
            if (std::string(c.name) == "all") all = f.median;
            cv::Mat buffer, fast;
            tavlo::Adjustments(c.t).Apply(tavlo::ApplyZoom(frame, view, buffer), fast);
            identical = identical && cv::norm(fast, Steps(frame, view, c.t), cv::NORM_INF) == 0;
        }
        Print("tavlo.apply." + z + ".all_over_none", all / none, "x");
        Print("tavlo.apply." + z + ".identical_to_steps", identical ? 1 : 0, "bool");
    }

    // The same work through ffmpeg's filters: crop, bilinear scale, offset, negate, grey,
    // brightness and contrast, single-threaded, on the same frames.
    const int frames = 60;
    const auto raw = std::filesystem::temp_directory_path() / "tavlo-bench-frames.raw";
    {
        std::ofstream out(raw, std::ios::binary);
        for (int i = 0; i < frames; ++i) out.write(reinterpret_cast<const char*>(frame.data), frame.total() * 3);
    }
    const double passThrough = FfmpegSeconds(raw.string(), frames, "null");
    const double chain = FfmpegSeconds(
        raw.string(), frames,
        "crop=960:540:480:270,scale=1920:1080:flags=bilinear,lutrgb=r=val+30:g=val-20:b=val+10,negate,"
        "format=gray,eq=brightness=0.06:contrast=1.8");
    std::filesystem::remove(raw);
    if (chain > 0) {
        const double ffmpegMs = (chain - passThrough) * 1000 / frames;
        Print("ffmpeg.zoom2.all.per_frame", ffmpegMs, "ms");
        Print("ffmpeg.zoom2.all.per_frame_with_io", chain * 1000 / frames, "ms");
        const Figures ours = Time(frame, {kFrame, 2.0f, 0, 0}, All());
        Print("tavlo.zoom2.all.speedup_over_ffmpeg", ffmpegMs / ours.median, "x");
    }

    if (std::getenv("DISPLAY") != nullptr) Print("tavlo.loop.1080p_camera", LoopFps(300), "fps");
    return 0;
}
