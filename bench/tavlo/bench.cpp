// Figures of the camera picture pipeline, one per line: name value unit.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

#include "config/config.h"
#include "pipeline.h"
#include "program.h"
#include "tavlo.h"

namespace {

using Clock = std::chrono::steady_clock;
const cv::Size kFrame{1920, 1080};
const cv::Size k4K{3840, 2160};

void Print(const std::string& name, double value, const char* unit) {
    std::printf("%s %.3f %s\n", name.c_str(), value, unit);
    std::fflush(stdout);
}

struct Figures {
    double median;
    double p99;
};

Figures Time(const cv::Mat& frame, const tavlo::View& view, const tavlo::Transformations& t, int runs = 200) {
    const tavlo::Adjustments adjustments(t);
    cv::Mat buffer, out;
    std::vector<double> ms;
    for (int i = 0; i < runs + 10; ++i) {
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
    bool grab() override { return true; }
    bool retrieve(cv::OutputArray image, int) override {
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

#ifndef _WIN32
// Seconds ffmpeg needs for a filter chain over the raw frames in `input`, one thread.
double FfmpegSeconds(const std::string& input, cv::Size size, int frames, const std::string& filters) {
    const std::string command = "ffmpeg -v error -threads 1 -filter_threads 1 -f rawvideo -pix_fmt bgr24 -s " +
                                std::to_string(size.width) + "x" + std::to_string(size.height) + " -i '" + input +
                                "' -vf '" + filters + "' -frames:v " + std::to_string(frames) +
                                " -f rawvideo -y /dev/null";
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The same work through ffmpeg's filters on the same frames: crop, bilinear scale, offset,
// negate, grey, brightness and contrast, single-threaded.
void CompareWithFfmpeg(const cv::Mat& frame, const char* label) {
    const int frames = 30;
    const cv::Size size = frame.size();
    const auto raw = std::filesystem::temp_directory_path() / "tavlo-bench-frames.raw";
    {
        std::ofstream out(raw, std::ios::binary);
        for (int i = 0; i < frames; ++i) out.write(reinterpret_cast<const char*>(frame.data), frame.total() * 3);
    }
    const double passThrough = FfmpegSeconds(raw.string(), size, frames, "null");
    const std::string crop = "crop=" + std::to_string(size.width / 2) + ":" + std::to_string(size.height / 2) + ":" +
                             std::to_string(size.width / 4) + ":" + std::to_string(size.height / 4);
    const std::string scale = "scale=" + std::to_string(size.width) + ":" + std::to_string(size.height);
    const double chain = FfmpegSeconds(raw.string(), size, frames,
                                       crop + "," + scale + ":flags=bilinear,lutrgb=r=val+30:g=val-20:b=val+10,negate,"
                                                            "format=gray,eq=brightness=0.06:contrast=1.8");
    std::filesystem::remove(raw);
    if (chain <= 0) return;
    const double ffmpegMs = (chain - passThrough) * 1000 / frames;
    Print(std::string("ffmpeg.") + label + ".zoom2.all.per_frame", ffmpegMs, "ms");
    Print(std::string("ffmpeg.") + label + ".zoom2.all.per_frame_with_io", chain * 1000 / frames, "ms");
    const Figures ours = Time(frame, {size, 2.0f, 0, 0}, All(), 50);
    Print(std::string("tavlo.") + label + ".zoom2.all.speedup_over_ffmpeg", ffmpegMs / ours.median, "x");
}
#endif

// Settings saved to a file the viewer watches, to the new window rectangle in the viewer.
double SettingsToWindowMs() {
    const auto dir = std::filesystem::temp_directory_path() / "tavlo-bench-settings";
    std::filesystem::create_directories(dir);
    const auto path = dir / "tavlo.json";
    auto text = [](int x) {
        return R"({"webcam-index": -1, "max-webcam-index": -1, "transformations": {"color_offset": {"v0": 0, "v1": 0},
          "inverse": false, "grayscale": false, "brightness": 0, "contrast": 0},
          "window": {"x": )" + std::to_string(x) + R"(, "y": 0, "width": 64, "height": 48}})";
    };
    std::ofstream(path) << text(0);
    tavlo::Viewer viewer("Tavlo", [](int) { return nullptr; });
    std::vector<double> ms;
    {
        tavlo::Config config(path);
        config.SetCallback(tavlo::ConfigCallback{&viewer});
        config.ReadConfig();
        for (int i = 1; i <= 5; ++i) {
            const auto staged = dir / "staged.json";
            std::ofstream(staged) << text(i);
            std::filesystem::last_write_time(staged, std::filesystem::file_time_type::clock::now() + std::chrono::seconds(2 * i));
            const auto start = Clock::now();
            std::filesystem::rename(staged, path);
            while (viewer.Snapshot().window.x != i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
    }
    std::filesystem::remove_all(dir);
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

// How long stopping the settings watcher takes (it sleeps a second between polls).
double WatcherStopMs() {
    const auto path = std::filesystem::temp_directory_path() / "tavlo-bench-stop.json";
    std::ofstream(path) << "{}";
    std::vector<double> ms;
    for (int i = 0; i < 5; ++i) {
        auto config = std::make_unique<tavlo::Config>(path);
        std::this_thread::sleep_for(std::chrono::milliseconds(137 * i));
        const auto start = Clock::now();
        config.reset();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::filesystem::remove(path);
    std::sort(ms.begin(), ms.end());
    return ms.back();
}

}  // namespace

int main() {
    cv::setNumThreads(1);
    cv::Mat frame(kFrame, CV_8UC3);
    cv::randu(frame, 0, 256);
    cv::Mat frame4k(k4K, CV_8UC3);
    cv::randu(frame4k, 0, 256);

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

    // 4K frames on a 4K window at zoom 2: the bare zoom step and every adjustment.
    {
        const tavlo::View view{k4K, 2.0f, 0, 0};
        const Figures none = Time(frame4k, view, {}, 60);
        const Figures all = Time(frame4k, view, All(), 60);
        Print("tavlo.apply.4k.zoom2.none.median", none.median, "ms");
        Print("tavlo.apply.4k.zoom2.none.p99", none.p99, "ms");
        Print("tavlo.apply.4k.zoom2.all.median", all.median, "ms");
        Print("tavlo.apply.4k.zoom2.all.p99", all.p99, "ms");
        Print("tavlo.apply.4k.zoom2.all_over_none", all.median / none.median, "x");
    }

#ifndef _WIN32
    CompareWithFfmpeg(frame, "1080p");
    CompareWithFfmpeg(frame4k, "4k");
    const bool display = std::getenv("DISPLAY") != nullptr;
#else
    const bool display = true;
#endif
    Print("tavlo.config.watcher_stop.max", WatcherStopMs(), "ms");
    if (display) {
        Print("tavlo.loop.1080p_camera", LoopFps(300), "fps");
        Print("tavlo.settings_to_window.median", SettingsToWindowMs(), "ms");
    }
    return 0;
}
