// The camera viewer program with a camera, measured from outside: tavlo.exe runs under Wine on
// synthetic cameras (tools/synthetic-cameras) and this program reads what its window shows
// straight from the X display. Every frame carries its number and the time it left the camera
// (synthetic_picture.h), on the same clock as this program's, so each frame's way from the
// camera to the screen is timed without any help from the program measured. Two runs: a 1080p
// camera into a 1280 x 720 window (with start-up, unplug, replug and the probe), then a 4K camera
// at "capture-size" "best" into a 1920 x 1080 window, at zoom 1 and then at zoom 2 in reading
// colours.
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

void Print(const std::string& prefix, const std::string& name, double value, const char* unit,
           const std::string& target = "") {
    std::printf("%s%s %.1f %s%s\n", prefix.c_str(), name.c_str(), value, unit,
                target.empty() ? "" : (" " + target).c_str());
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

void Keys(const std::string& keys) {
    std::system(("xdotool search --name '^Tavlo$' key --window %1 " + keys + " >/dev/null 2>&1").c_str());
}

// tavlo.exe started on one synthetic camera with a window at `window`, in a folder of its own.
class Viewer {
public:
    Viewer(const std::string& library, char** command, cv::Rect window, const std::string& camera,
           const std::string& captureSize)
        : dir(fs::temp_directory_path() / ("tavlo-camera-bench-" + std::to_string(getpid()))),
          cameraFile(dir / "cameras" / "video0"), setup(camera) {
        fs::remove_all(dir);
        fs::create_directories(dir / "run");
        fs::create_directories(dir / "cameras");
        std::ofstream(dir / "tavlo.json") << R"({"webcam-index": 0, "max-webcam-index": 0, "capture-size": )"
                                          << captureSize << R"(, "transformations":
          {"brightness": 0, "color_offset": {"v0": 0, "v1": 0}, "contrast": 0, "grayscale": false, "inverse": false},
          "window": {"x": )" << window.x << R"(, "y": )"
                                          << window.y << R"(, "width": )" << window.width << R"(, "height": )"
                                          << window.height << "}}";
        Plug();
        started = NowMicros();
        child = fork();
        if (child == 0) {
            if (chdir((dir / "run").c_str()) != 0) _exit(127);
            setenv("LD_PRELOAD", library.c_str(), 1);
            setenv("TAVLO_SYNTHETIC_CAMERAS", (dir / "cameras").c_str(), 1);
            // The program's console output is not a figure.
            if (FILE* none = std::fopen("/dev/null", "w")) {
                dup2(fileno(none), 1);
                dup2(fileno(none), 2);
            }
            execvp(command[0], command);
            _exit(127);
        }
    }

    ~Viewer() {
        // Escape ends it; the log then holds the probe's duration.
        Keys("Escape");
        for (int i = 0; i < 100 && waitpid(child, nullptr, WNOHANG) == 0; ++i) {
            if (i % 10 == 9) Keys("Escape");
            std::this_thread::sleep_for(100ms);
        }
        if (waitpid(child, nullptr, WNOHANG) == 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        fs::remove_all(dir);
    }

    void Plug() { std::ofstream(cameraFile) << setup; }
    void Unplug() { fs::remove(cameraFile); }

    const fs::path dir;
    const fs::path cameraFile;
    const std::string setup;
    std::uint64_t started = 0;
    pid_t child = -1;
};

// Every frame the screen shows for `seconds`, with the moment it first showed: frames shown
// against frames delivered, and each one's time from the camera to the screen.
void MeasureFrames(synthetic::ScreenReader& screen, const synthetic::View& view, double seconds,
                   const std::string& prefix, bool withTargets) {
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
    Print(prefix, "delivered_fps", delivered, "fps", "(the camera's own rate)");
    Print(prefix, "shown_fps", shownRate, "fps", "(target: every frame delivered)");
    Print(prefix, "shown_of_delivered",
          lastFrame > firstFrame ? 100.0 * (seen.size() - 1) / (lastFrame - firstFrame) : 0, "%",
          withTargets ? "(target at least 99)" : "(target 100)");
    Print(prefix, "camera_to_screen.median", Percentile(latency, 0.5), "ms");
    Print(prefix, "camera_to_screen.p99", Percentile(latency, 0.99), "ms", withTargets ? "(target at most 50)" : "");
}

// Waits until the screen shows a frame as `view` says; false after 120 s.
bool FirstFrame(synthetic::ScreenReader& screen, const synthetic::View& view, std::uint64_t since) {
    while (NowMicros() - since < 120'000'000) {
        if (screen.Read(view)) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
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
    if (!screen.Open()) {
        std::fprintf(stderr, "no X display\n");
        return 2;
    }
    int status = 0;

    {
        const std::string prefix = "wine.tavlo.camera_1080p30.";
        const cv::Size frame{1920, 1080};
        const cv::Rect window{100, 100, 1280, 720};
        const synthetic::View view{window, frame};
        Viewer tavlo(library, argv + 4, window, "size=1920x1080 fps=30", R"("default")");
        // Start-up: from starting the program to the first frame on the screen.
        if (!FirstFrame(screen, view, tavlo.started)) {
            std::printf("%sfailed 1 - no camera picture on the screen within 120 s\n", prefix.c_str());
            return 1;
        }
        Print(prefix, "startup", Ms(tavlo.started, NowMicros()), "ms",
              "(program start to the first camera frame on the screen)");
        // A second to settle.
        std::this_thread::sleep_for(1s);
        MeasureFrames(screen, view, seconds, prefix, false);

        // Unplugged: the "no picture" screen; plugged in again: the live picture.
        tavlo.Unplug();
        const std::uint64_t unplugged = NowMicros();
        // The "no picture" screen is black where the picture has the camera's colour.
        const cv::Rect corner{window.x + 2, window.y + 2, 4, 4};
        while (cv::countNonZero(screen.Grab(corner).reshape(1)) != 0 && NowMicros() - unplugged < 60'000'000)
            std::this_thread::sleep_for(1ms);
        Print(prefix, "unplug_to_no_picture", Ms(unplugged, NowMicros()), "ms", "(target at most 2000)");
        tavlo.Plug();
        const std::uint64_t plugged = NowMicros();
        while (!screen.Read(view) && NowMicros() - plugged < 60'000'000) std::this_thread::sleep_for(1ms);
        Print(prefix, "replug_to_picture", Ms(plugged, NowMicros()), "ms", "(reopened every 2 s while it fails)");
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
            Print("wine.tavlo.camera_1080p30.", "probe", std::stod(m[1]), "ms",
                  "(one camera in use, nine indices tried)");
    }

    {
        // The camera lists 640x480, 1280x720, 1920x1080 and 3840x2160; "best" asks for the last.
        const std::string prefix = "wine.tavlo.camera_4k30.";
        const cv::Size frame{3840, 2160};
        const cv::Rect window{0, 0, 1920, 1080};
        Viewer tavlo(library, argv + 4, window, "fps=30", R"("best")");
        const synthetic::View zoom1{window, frame, 1.0f, false};
        if (!FirstFrame(screen, zoom1, tavlo.started)) {
            std::printf("%sfailed 1 - no 4K camera picture on the screen within 120 s\n", prefix.c_str());
            return 1;
        }
        Print(prefix, "startup", Ms(tavlo.started, NowMicros()), "ms",
              "(program start to the first 4K frame on the screen)");
        std::this_thread::sleep_for(1s);
        MeasureFrames(screen, zoom1, seconds, prefix + "zoom1.", true);
        // Zoom 2 ("=" twice) in black on white ("c"): the code band reads as it does untouched.
        Keys("equal equal c");
        const synthetic::View zoom2{window, frame, 2.0f, false};
        if (!FirstFrame(screen, zoom2, NowMicros())) {
            std::printf("%sfailed 1 - no zoomed picture in reading colours within 120 s\n", prefix.c_str());
            status = 1;
        } else {
            std::this_thread::sleep_for(1s);
            MeasureFrames(screen, zoom2, seconds, prefix + "zoom2_reading.", true);
        }
    }
    return status;
}
