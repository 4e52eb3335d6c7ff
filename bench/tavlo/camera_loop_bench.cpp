// The camera viewer program with a camera, measured from outside: tavlo.exe runs under Wine on a
// synthetic 1080p camera (tests/tavlo-wine/synthetic_cameras.c) and this program reads what
// its window shows straight from the X display. Every frame carries its number and the time it
// left the camera (synthetic_picture.h), on the same clock as this program's, so each frame's
// way from the camera to the screen is timed without any help from the program measured.
//   tavlo-camera-loop-bench SECONDS CAMERAS_LIBRARY -- COMMAND...
// COMMAND starts tavlo.exe (its working directory is set here; the settings are written here).
// Figures, one per line: name value unit [target].
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "screen_reader.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using synthetic::NowMicros;

const cv::Size kFrame{1920, 1080};
const cv::Rect kWindow{100, 100, 1280, 720};
const char* kPrefix = "wine.tavlo.camera_1080p30.";

void Print(const std::string& name, double value, const char* unit, const std::string& target = "") {
    std::printf("%s%s %.1f %s%s\n", kPrefix, name.c_str(), value, unit, target.empty() ? "" : (" " + target).c_str());
    std::fflush(stdout);
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * values.size()))];
}

double Ms(std::uint64_t fromMicros, std::uint64_t toMicros) {
    return (static_cast<double>(toMicros) - fromMicros) / 1000;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5 || std::string(argv[3]) != "--") {
        std::fprintf(stderr, "usage: %s SECONDS CAMERAS_LIBRARY -- COMMAND...\n", argv[0]);
        return 2;
    }
    const double seconds = std::atof(argv[1]);
    const std::string library = argv[2];
    synthetic::ScreenReader screen;
    const synthetic::View view{kWindow, kFrame};
    if (!screen.Open()) {
        std::fprintf(stderr, "no X display\n");
        return 2;
    }

    const fs::path dir = fs::temp_directory_path() / ("tavlo-camera-bench-" + std::to_string(getpid()));
    fs::create_directories(dir / "run");
    fs::create_directories(dir / "cameras");
    std::ofstream(dir / "tavlo.json") << R"({"webcam-index": 0, "max-webcam-index": 0, "transformations":
      {"brightness": 0, "color_offset": {"v0": 0, "v1": 0}, "contrast": 0, "grayscale": false, "inverse": false},
      "window": {"x": )" << kWindow.x << R"(, "y": )"
                                      << kWindow.y << R"(, "width": )" << kWindow.width << R"(, "height": )"
                                      << kWindow.height << "}}";
    const fs::path camera = dir / "cameras" / "video0";
    const std::string setup = "size=" + std::to_string(kFrame.width) + "x" + std::to_string(kFrame.height) + " fps=30";
    std::ofstream(camera) << setup;

    const std::uint64_t started = NowMicros();
    const pid_t child = fork();
    if (child == 0) {
        if (chdir((dir / "run").c_str()) != 0) _exit(127);
        setenv("LD_PRELOAD", library.c_str(), 1);
        setenv("TAVLO_SYNTHETIC_CAMERAS", (dir / "cameras").c_str(), 1);
        // The program's console output is not a figure.
        if (FILE* none = std::fopen("/dev/null", "w")) {
            dup2(fileno(none), 1);
            dup2(fileno(none), 2);
        }
        execvp(argv[4], argv + 4);
        _exit(127);
    }

    // Start-up: from starting the program to the first frame on the screen.
    std::optional<synthetic::Code> first;
    while (!first && NowMicros() - started < 120'000'000) {
        first = screen.Read(view);
        if (!first) std::this_thread::sleep_for(1ms);
    }
    if (!first) {
        std::printf("%sfailed 1 - no camera picture on the screen within 120 s\n", kPrefix);
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        fs::remove_all(dir);
        return 1;
    }
    Print("startup", Ms(started, NowMicros()), "ms", "(program start to the first camera frame on the screen)");

    // A second to settle, then every frame the screen shows, with the moment it first showed.
    std::this_thread::sleep_for(1s);
    std::map<unsigned, std::pair<std::uint64_t, std::uint64_t>> seen;  // frame -> (left the camera, first shown)
    const std::uint64_t from = NowMicros();
    while (NowMicros() - from < seconds * 1e6) {
        if (const auto shown = screen.Read(view)) {
            const std::uint64_t now = NowMicros();
            if (!seen.count(shown->frame)) seen[shown->frame] = {shown->leftCamera, now};
        }
        std::this_thread::sleep_for(500us);
    }
    std::vector<double> latency;
    std::uint64_t firstLeft = ~0ull, lastLeft = 0;
    unsigned firstFrame = ~0u, lastFrame = 0;
    for (const auto& [frame, times] : seen) {
        // The camera's clock is kept modulo 2^40 microseconds.
        latency.push_back(static_cast<double>((times.second - times.first) & ((1ull << 40) - 1)) / 1000);
        if (times.first < firstLeft) firstLeft = times.first, firstFrame = frame;
        if (times.first > lastLeft) lastLeft = times.first, lastFrame = frame;
    }
    const double span = (lastLeft - firstLeft) / 1e6;
    const double delivered = span > 0 ? (static_cast<double>(lastFrame - firstFrame)) / span : 0;
    const double shownRate = span > 0 ? (seen.size() - 1) / span : 0;
    Print("delivered_fps", delivered, "fps", "(the camera's own rate)");
    Print("shown_fps", shownRate, "fps", "(target: every frame delivered)");
    Print("shown_of_delivered", lastFrame > firstFrame ? 100.0 * (seen.size() - 1) / (lastFrame - firstFrame) : 0, "%",
          "(target 100)");
    Print("camera_to_screen.median", Percentile(latency, 0.5), "ms");
    Print("camera_to_screen.p99", Percentile(latency, 0.99), "ms");

    // Unplugged: the "no picture" screen; plugged in again: the live picture.
    fs::remove(camera);
    const std::uint64_t unplugged = NowMicros();
    // The "no picture" screen is black where the picture has the camera's colour.
    const cv::Rect corner{kWindow.x + 2, kWindow.y + 2, 4, 4};
    while (cv::countNonZero(screen.Grab(corner).reshape(1)) != 0 && NowMicros() - unplugged < 60'000'000)
        std::this_thread::sleep_for(1ms);
    Print("unplug_to_no_picture", Ms(unplugged, NowMicros()), "ms", "(target at most 2000)");
    std::ofstream(camera) << setup;
    const std::uint64_t plugged = NowMicros();
    while (!screen.Read(view) && NowMicros() - plugged < 60'000'000) std::this_thread::sleep_for(1ms);
    Print("replug_to_picture", Ms(plugged, NowMicros()), "ms", "(reopened every 2 s while it fails)");

    // Escape ends it; the log then holds the probe's duration.
    std::system("xdotool search --name '^Tavlo$' key Escape >/dev/null 2>&1");
    for (int i = 0; i < 100 && waitpid(child, nullptr, WNOHANG) == 0; ++i) {
        if (i % 10 == 9) std::system("xdotool search --name '^Tavlo$' key Escape >/dev/null 2>&1");
        std::this_thread::sleep_for(100ms);
    }
    if (waitpid(child, nullptr, WNOHANG) == 0) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    if (const char* log = std::getenv("TAVLO_LOG_FOLDER")) {
        // The newest log of the folder is this run's.
        fs::path newest;
        for (const auto& entry : fs::directory_iterator(log))
            if (entry.path().filename().string().rfind("tavlo_", 0) == 0 &&
                (newest.empty() || fs::last_write_time(entry) > fs::last_write_time(newest)))
                newest = entry.path();
        std::ifstream in(newest);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::smatch m;
        if (std::regex_search(text, m, std::regex(R"(Probed the cameras in (\d+) ms)")))
            Print("probe", std::stod(m[1]), "ms", "(one camera in use, nine indices tried)");
    }
    fs::remove_all(dir);
    return 0;
}
