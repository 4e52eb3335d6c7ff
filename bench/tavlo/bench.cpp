// Figures of the camera picture pipeline, one per line: name value unit.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

#include "config/config.h"
#include "logic/pipeline.h"
#include "program.h"
#include "tavlo.h"

namespace {

using Clock = std::chrono::steady_clock;
const cv::Size kFrame{1920, 1080};
const cv::Size k4K{3840, 2160};

void Print(const std::string& name, double value, const char* unit, const std::string& target = "") {
    std::printf("%s %.3f %s%s\n", name.c_str(), value, unit,
                target.empty() ? "" : (" (target " + target + ")").c_str());
    std::fflush(stdout);
}

// What ran: OpenCV's vector code (compiled in and chosen at run time) and its threads.
// Other work on the machine shows in every figure: its load before and after.
void PrintLoad(const char* when) {
    std::ifstream in("/proc/loadavg");
    std::string load;
    if (std::getline(in, load)) std::printf("# load average %s: %s\n", when, load.c_str());
    std::fflush(stdout);
}

void PrintOpenCvBuild() {
    std::printf("# OpenCV %s\n", CV_VERSION);
    std::istringstream info(cv::getBuildInformation());
    for (std::string line; std::getline(info, line);) {
        const auto text = line.find_first_not_of(' ');
        if (text == std::string::npos) continue;
        const std::string trimmed = line.substr(text);
        for (const char* key : {"Baseline:", "Dispatched code generation:", "requested:", "Parallel framework:"})
            if (trimmed.rfind(key, 0) == 0) std::printf("#   %s\n", trimmed.c_str());
    }
    std::printf("#   this processor: SSE4.1 %s, AVX2 %s; OpenCV threads: %d\n",
                cv::checkHardwareSupport(CV_CPU_SSE4_1) ? "yes" : "no",
                cv::checkHardwareSupport(CV_CPU_AVX2) ? "yes" : "no", cv::getNumThreads());
    std::fflush(stdout);
}

// One frame to the window picture, as the viewer's loop does it.
class FramePath {
public:
    explicit FramePath(const tavlo::Transformations& t) : adjustments(t) {}
    cv::Mat operator()(const cv::Mat& frame, const tavlo::View& view) {
        return tavlo::RenderWindowPicture(frame, view, adjustments, buffers);
    }

private:
    tavlo::Adjustments adjustments;
    tavlo::FrameBuffers buffers;
};

struct Figures {
    double best;
    double median;
    double p99;
};

Figures Time(const cv::Mat& frame, const tavlo::View& view, const tavlo::Transformations& t, int runs) {
    FramePath path(t);
    std::vector<double> ms;
    for (int i = 0; i < runs + 5; ++i) {
        const auto start = Clock::now();
        path(frame, view);
        const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (i >= 5) ms.push_back(elapsed);
    }
    std::sort(ms.begin(), ms.end());
    return {ms.front(), ms[ms.size() / 2], ms[ms.size() * 99 / 100]};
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

// Reading colours on a page as a reader uses them: yellow ink on black, the threshold found in
// each frame.
tavlo::Transformations Reading() {
    tavlo::Transformations t;
    t.reading_colors = tavlo::ReadingColors::YellowOnBlack;
    return t;
}

// The same frame through the plain steps, for the bit-for-bit check; the reading colours by
// their own step on the adjusted picture.
cv::Mat Steps(const cv::Mat& frame, const tavlo::View& view, const tavlo::Transformations& t) {
    cv::Mat buffer, composed;
    cv::Mat picture = tavlo::ApplyZoom(frame, view, buffer).clone();
    tavlo::ApplyAdjustmentSteps(t, picture);
    if (t.reading_colors != tavlo::ReadingColors::Off)
        tavlo::ReadingStep(t.reading_colors, t.reading_threshold).Apply(picture, picture);
    tavlo::ComposeOnBlack(picture, view.window, tavlo::ShowsGrey(t), composed);
    return composed;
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
// ffmpeg's own time for its transcoding loop ("-benchmark": "rtime", wall seconds), which leaves
// out the process start, the libraries' loading and the opening of the input; -1 when it did
// not run.
double FfmpegLoopSeconds(const std::string& input, cv::Size size, int loops, int threads, const std::string& filters) {
    const std::string t = std::to_string(threads);
    const std::string command = "ffmpeg -hide_banner -nostats -nostdin -benchmark -threads " + t + " -filter_threads " +
                                t + " -f rawvideo -pix_fmt bgr24 -s " + std::to_string(size.width) + "x" +
                                std::to_string(size.height) + " -stream_loop " + std::to_string(loops) + " -i '" +
                                input + "' -vf '" + filters + "' -f null - 2>&1";
    FILE* out = popen(command.c_str(), "r");
    if (!out) return -1;
    double seconds = -1;
    char line[512];
    while (std::fgets(line, sizeof line, out)) {
        const char* rtime = std::strstr(line, "rtime=");
        if (std::strncmp(line, "bench: utime=", 13) == 0 && rtime) seconds = std::atof(rtime + 6);
    }
    return pclose(out) == 0 ? seconds : -1;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The same work through ffmpeg's filters on the same frames: crop, bilinear scale, offset,
// negate, grey, brightness and contrast, the same thread count. Frames come raw from memory and
// go to the null output. Runs through the pass-through filter over the same frames (reading,
// hand-over, the null output) alternate with runs through the chain, so load from other work
// falls on both alike; each pair's difference is the filters' own work, and the median of the
// pairs is the figure, printed with the lowest and highest pair.
void CompareWithFfmpeg(const cv::Mat& frame, const char* label, int threads, double oursMs) {
    const int fileFrames = 4;
    const int loops = frame.rows > 1080 ? 7 : 19;  // 32 frames of 4K, 80 of 1080p in a run
    const int pairs = 7;
    const int frames = fileFrames * (loops + 1);
    const cv::Size size = frame.size();
    const auto dir = std::filesystem::exists("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                         : std::filesystem::temp_directory_path();
    const auto raw = dir / "tavlo-bench-frames.raw";
    {
        std::ofstream out(raw, std::ios::binary);
        for (int i = 0; i < fileFrames; ++i) out.write(reinterpret_cast<const char*>(frame.data), frame.total() * 3);
    }
    const std::string crop = "crop=" + std::to_string(size.width / 2) + ":" + std::to_string(size.height / 2) + ":" +
                             std::to_string(size.width / 4) + ":" + std::to_string(size.height / 4);
    const std::string scale = "scale=" + std::to_string(size.width) + ":" + std::to_string(size.height);
    const std::string chain = crop + "," + scale +
                              ":flags=bilinear,lutrgb=r=val+30:g=val-20:b=val+10,negate,format=gray,"
                              "eq=brightness=0.06:contrast=1.8";
    std::vector<double> filterMs, passMs;
    for (int i = 0; i < pairs; ++i) {
        const double pass = FfmpegLoopSeconds(raw.string(), size, loops, threads, "null");
        const double whole = FfmpegLoopSeconds(raw.string(), size, loops, threads, chain);
        if (pass <= 0 || whole <= 0) break;
        passMs.push_back(pass * 1000 / frames);
        filterMs.push_back((whole - pass) * 1000 / frames);
    }
    std::filesystem::remove(raw);
    if (filterMs.size() < static_cast<std::size_t>(pairs)) {
        std::printf("# ffmpeg did not run; no comparison\n");
        return;
    }
    const std::string name = std::string(".") + label + ".zoom2.all.threads" + std::to_string(threads);
    const double ffmpegMs = Median(filterMs);
    Print("ffmpeg" + name + ".per_frame", ffmpegMs, "ms");
    Print("ffmpeg" + name + ".per_frame.lowest_pair", *std::min_element(filterMs.begin(), filterMs.end()), "ms");
    Print("ffmpeg" + name + ".per_frame.highest_pair", *std::max_element(filterMs.begin(), filterMs.end()), "ms");
    Print("ffmpeg" + name + ".pass_through_per_frame", Median(passMs), "ms");
    Print("tavlo.frame" + name + ".speedup_over_ffmpeg", ffmpegMs / oursMs, "x", ">= 6");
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
          "window": {"x": )" +
               std::to_string(x) + R"(, "y": 0, "width": 64, "height": 48}})";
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
            std::filesystem::last_write_time(
                staged, std::filesystem::file_time_type::clock::now() + std::chrono::seconds(2 * i));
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
    PrintOpenCvBuild();
    PrintLoad("at the start");
    const int allThreads = cv::getNumThreads();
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
    cases.push_back({"reading", Reading()});

    // Each step alone, one thread, on a 1080p frame and window; and every picture bit for bit
    // against the plain steps.
    cv::setNumThreads(1);
    bool identical = true;
    for (float zoom : {1.0f, 2.0f}) {
        const tavlo::View view{kFrame, zoom, 0, 0};
        const std::string z = zoom == 1.0f ? "zoom1" : "zoom2";
        for (const Case& c : cases) {
            const Figures f = Time(frame, view, c.t, 100);
            Print("tavlo.frame.1080p." + z + "." + c.name + ".threads1.median", f.median, "ms");
            identical = identical && cv::norm(FramePath(c.t)(frame, view), Steps(frame, view, c.t), cv::NORM_INF) == 0;
        }
    }
    Print("tavlo.frame.identical_to_steps", identical ? 1 : 0, "bool", "1");

    // A frame to a window of its own size: 1080p and 4K, zoom 1 and 2, no adjustment and every
    // one, one thread and all of them.
    struct Size {
        const char* label;
        const cv::Mat* frame;
        int runs;
    };
    // The targets are set for a 2-core machine: they stand beside the 2-thread figures.
    std::vector<int> threadCounts{1};
    for (int n : {2, allThreads})
        if (n <= allThreads && n != threadCounts.back()) threadCounts.push_back(n);
    std::vector<std::pair<std::string, double>> zoom2All;
    for (const Size& size : {Size{"1080p", &frame, 100}, Size{"4k", &frame4k, 30}}) {
        for (float zoom : {1.0f, 2.0f}) {
            const tavlo::View view{size.frame->size(), zoom, 0, 0};
            for (int threads : threadCounts) {
                cv::setNumThreads(threads);
                const std::string name = std::string("tavlo.frame.") + size.label +
                                         (zoom == 1.0f ? ".zoom1" : ".zoom2");
                const std::string t = ".threads" + std::to_string(threads);
                const Figures none = Time(*size.frame, view, {}, size.runs);
                const Figures all = Time(*size.frame, view, All(), size.runs);
                const Figures reading = Time(*size.frame, view, Reading(), size.runs);
                std::string target;
                if (zoom == 2.0f && threads == 2) target = size.label == std::string("4k") ? "<= 8" : "<= 3";
                Print(name + ".none" + t + ".best", none.best, "ms");
                Print(name + ".none" + t + ".median", none.median, "ms");
                Print(name + ".none" + t + ".p99", none.p99, "ms");
                Print(name + ".all" + t + ".best", all.best, "ms");
                Print(name + ".all" + t + ".median", all.median, "ms", target);
                Print(name + ".all" + t + ".p99", all.p99, "ms");
                Print(name + ".reading" + t + ".median", reading.median, "ms");
                Print(name + ".reading" + t + ".p99", reading.p99, "ms");
                // At zoom 1 a frame that fills the window unchanged costs nothing: no ratio there.
                if (zoom == 2.0f) Print(name + t + ".all_over_none", all.median / none.median, "x", "<= 1.3");
                if (zoom == 2.0f)
                    Print(name + t + ".reading_over_none", reading.median / none.median, "x",
                          size.label == std::string("4k") && threads == 2 ? "<= 1.25" : "");
                if (zoom == 2.0f) zoom2All.push_back({size.label + t, all.median});
            }
        }
    }

#ifndef _WIN32
    {
        FILE* version = popen("ffmpeg -version 2>/dev/null", "r");
        char line[256] = "";
        if (version) {
            if (!std::fgets(line, sizeof line, version)) line[0] = 0;
            pclose(version);
        }
        std::printf("# %s# ffmpeg per frame: its own loop time (-benchmark rtime) over raw frames from memory through "
                    "the chain, less a pass-through run over the same frames just before it; 7 such pairs, the "
                    "median pair and the lowest and highest; -threads and -filter_threads as ours\n",
                    line[0] ? line : "ffmpeg: version unknown\n");
        for (const auto& [label, ms] : zoom2All) {
            const int threads = std::stoi(label.substr(label.find(".threads") + 8));
            const bool is4k = label.rfind("4k", 0) == 0;
            CompareWithFfmpeg(is4k ? frame4k : frame, is4k ? "4k" : "1080p", threads, ms);
        }
    }
    const bool display = std::getenv("DISPLAY") != nullptr;
#else
    const bool display = true;
#endif
    PrintLoad("after the frame figures");
    cv::setNumThreads(allThreads);
    Print("tavlo.config.watcher_stop.max", WatcherStopMs(), "ms");
    if (display) {
        Print("tavlo.loop.1080p_camera", LoopFps(300), "fps", ">= 60, a 60 fps camera");
        Print("tavlo.settings_to_window.median", SettingsToWindowMs(), "ms");
    }
    return 0;
}
