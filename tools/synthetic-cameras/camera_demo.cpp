// The camera viewer's part of the main job: tavlo.exe (under Wine) on three synthetic cameras,
// driven as a user would (its settings file, its keys, a camera pulled out), with a screenshot
// of each state and one line saying what was checked on it and whether it held: the live
// picture, zoom and inversion, a camera pulled out and plugged in again, the best size of a 4K
// camera, a page in reading colours, and the page frozen.
//   tavlo-camera-demo OUT_DIR CAMERAS_LIBRARY -- COMMAND...
// COMMAND starts tavlo.exe; its working directory, settings and cameras are set up here. Its
// console output goes to OUT_DIR/tavlo-console.txt, its rewritten settings to OUT_DIR/tavlo.json.
// Exit status 0 when every check held.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "screen_reader.h"
#include "synthetic_picture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const cv::Rect kWindow{320, 180, 1280, 720};
const cv::Size kFrame{1280, 720};
// Generous: the first start of a Wine prefix can take a while.
constexpr auto kDeadline = 120s;

bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds limit = kDeadline) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Saved as an editor saves: a whole new file moved over the old one.
void Save(const fs::path& path, const std::string& text) {
    const fs::path next = path.string() + ".new";
    std::ofstream(next, std::ios::binary) << text;
    fs::rename(next, path);
}

void Keys(const std::string& keys) {
    std::system(("xdotool search --name '^Tavlo$' key --window %1 " + keys + " >/dev/null 2>&1").c_str());
}

// Frames a camera has delivered, as the synthetic cameras count them.
unsigned long Delivered(const fs::path& cameras, int index) {
    unsigned long n = 0;
    std::ifstream(cameras / ("video" + std::to_string(index) + ".delivered")) >> n;
    return n;
}

// Where a frame's top-left corner is on the screen at zoom 1, unpanned: centred on the window.
cv::Point FrameOrigin(cv::Size frame) {
    return {kWindow.x + kWindow.width / 2 - frame.width / 2, kWindow.y + kWindow.height / 2 - frame.height / 2};
}

struct Demo {
    fs::path out;
    synthetic::ScreenReader screen;
    int failed = 0;

    // Live: two different frames of `camera`, one after the other.
    std::string Live(const synthetic::View& view, unsigned camera) {
        std::optional<synthetic::Code> first, second;
        WaitFor([&] {
            const auto code = screen.Read(view);
            if (!code || code->camera != camera) return false;
            if (!first) first = code;
            if (code->frame != first->frame) second = code;
            return second.has_value();
        });
        if (!second) return "";
        return "frames " + std::to_string(first->frame) + " and " + std::to_string(second->frame) + " of camera " +
               std::to_string(camera) + " seen in turn";
    }

    // The test card's fine lines, as far as the window shows them, have the values of a frame of
    // `frame` size pixel for pixel: that many camera pixels, one per screen pixel.
    std::string Sharp(cv::Size frame) {
        int x = 0, y = 0, w = 0, h = 0;
        SyntheticDetailArea(frame.width, frame.height, &x, &y, &w, &h);
        const cv::Point origin = FrameOrigin(frame);
        const cv::Rect row = cv::Rect(origin.x + x, origin.y + y + h / 2, w, 1) & kWindow;
        const bool sharp = !row.empty() && WaitFor([&] {
            const cv::Mat shown = screen.Grab(row);
            for (int i = 0; i < shown.cols; ++i) {
                const int v = SyntheticDetailValue(frame.width, row.x + i - origin.x);
                if (shown.at<cv::Vec3b>(0, i) != cv::Vec3b(v, v, v)) return false;
            }
            return true;
        });
        if (!sharp) return "";
        return std::to_string(row.width) + " pixels of lines " + std::to_string(frame.width / 640 / 2) +
               " pixels wide shown one camera pixel per screen pixel";
    }

    void Shot(const std::string& name, const std::string& what, const std::string& evidence) {
        const fs::path file = out / name;
        cv::imwrite(file.string(), screen.Grab({0, 0, 1920, 1080}));
        const bool held = !evidence.empty();
        if (!held) ++failed;
        std::printf("%s: %s: %s\n", file.string().c_str(), what.c_str(),
                    held ? ("held (" + evidence + ")").c_str() : "DID NOT HOLD");
        std::fflush(stdout);
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5 || std::string(argv[3]) != "--") {
        std::fprintf(stderr, "usage: %s OUT_DIR CAMERAS_LIBRARY -- COMMAND...\n", argv[0]);
        return 2;
    }
    Demo demo{argv[1]};
    if (!demo.screen.Open()) {
        std::fprintf(stderr, "no X display\n");
        return 2;
    }
    const fs::path dir = fs::temp_directory_path() / ("tavlo-demo-" + std::to_string(getpid()));
    fs::create_directories(dir / "run");
    fs::create_directories(dir / "cameras");
    nlohmann::json settings = {
        {"webcam-index", 0},
        {"max-webcam-index", 0},
        {"transformations",
         {{"brightness", 0},
          {"color_offset", {{"v0", 0}, {"v1", 0}}},
          {"contrast", 0},
          {"grayscale", false},
          {"inverse", false}}},
        {"window", {{"x", kWindow.x}, {"y", kWindow.y}, {"width", kWindow.width}, {"height", kWindow.height}}}};
    const fs::path settingsFile = dir / "tavlo.json";
    Save(settingsFile, settings.dump(2));
    const std::string camera = "size=" + std::to_string(kFrame.width) + "x" + std::to_string(kFrame.height) + " fps=30";
    std::ofstream(dir / "cameras" / "video0") << camera;
    // Camera 1 lists 640x480, 1280x720, 1920x1080 and 3840x2160, its own the first; camera 2 is
    // a page under a document camera.
    std::ofstream(dir / "cameras" / "video1") << "fps=30";
    std::ofstream(dir / "cameras" / "video2") << camera << " picture=page";

    const pid_t child = fork();
    if (child == 0) {
        if (chdir((dir / "run").c_str()) != 0) _exit(127);
        setenv("LD_PRELOAD", argv[2], 1);
        setenv("TAVLO_SYNTHETIC_CAMERAS", (dir / "cameras").c_str(), 1);
        // The program's console output goes beside the screenshots, apart from the checks.
        if (FILE* console = std::fopen((demo.out / "tavlo-console.txt").c_str(), "w")) {
            dup2(fileno(console), 1);
            dup2(fileno(console), 2);
        }
        execvp(argv[4], argv + 4);
        _exit(127);
    }

    const synthetic::View zoom1{kWindow, kFrame, 1.0f, false};
    demo.Shot("tavlo-1-live.png", "camera 0 live at zoom 1 in the window at (320, 180), 1280 x 720",
              demo.Live(zoom1, 0));

    const bool probed = WaitFor([&] {
        const std::string text = ReadText(settingsFile);
        return nlohmann::json::accept(text) && nlohmann::json::parse(text).value("max-webcam-index", -2) == 2;
    });
    const std::string stillLive = probed ? demo.Live(zoom1, 0) : "";
    if (stillLive.empty()) ++demo.failed;
    std::printf("settings: the start-up probe records \"max-webcam-index\" 2 and leaves camera 0 live: %s\n",
                stillLive.empty() ? "DID NOT HOLD" : ("held (" + stillLive + ")").c_str());

    // Inverse from the settings file, then "=" twice: zoom 2.
    settings["max-webcam-index"] = 2;
    settings["transformations"]["inverse"] = true;
    Save(settingsFile, settings.dump(2));
    const synthetic::View inverted{kWindow, kFrame, 1.0f, true};
    WaitFor([&] { return demo.screen.Read(inverted).has_value(); });
    Keys("equal equal");
    const synthetic::View zoom2{kWindow, kFrame, 2.0f, true};
    demo.Shot("tavlo-2-zoom2-inverse.png", "camera 0 live at zoom 2 (\"=\" twice), inverted (settings file)",
              demo.Live(zoom2, 0));

    // Camera 0 pulled out: the window says so.
    fs::remove(dir / "cameras" / "video0");
    const cv::Rect corner{kWindow.x + 2, kWindow.y + 2, 8, 8};
    const bool noPicture = WaitFor([&] {
        return cv::countNonZero(demo.screen.Grab(corner).reshape(1)) == 0 &&
               cv::countNonZero(demo.screen.Grab(kWindow).reshape(1) == 255) > 1000;
    });
    demo.Shot("tavlo-3-no-picture.png", "camera 0 pulled out: the \"No camera picture\" screen, white text on black",
              noPicture ? "black where the picture was, white text" : "");

    std::ofstream(dir / "cameras" / "video0") << camera;
    const std::string back = demo.Live(zoom2, 0);
    const bool sameRun = waitpid(child, nullptr, WNOHANG) == 0;
    demo.Shot("tavlo-4-back.png", "camera 0 plugged in again: live again in the same run, at zoom 2 and inverted",
              sameRun ? back : "");

    // Camera 1 at its best size, zoom 1 again ("-" twice), not inverted.
    settings["webcam-index"] = 1;
    settings["capture-size"] = "best";
    settings["transformations"]["inverse"] = false;
    Save(settingsFile, settings.dump(2));
    Keys("minus minus");
    const cv::Size k4K{3840, 2160};
    const std::string best = demo.Live({kWindow, k4K, 1.0f, false}, 1);
    const std::string sharp = best.empty() ? "" : demo.Sharp(k4K);
    demo.Shot("tavlo-5-best-4k.png",
              "camera 1 at \"capture-size\" \"best\": its 3840 x 2160 picture, the centre at zoom 1, sharp",
              best.empty() || sharp.empty() ? "" : best + "; " + sharp);

    // The page camera in reading colours: "c" three times is yellow on black.
    settings["webcam-index"] = 2;
    Save(settingsFile, settings.dump(2));
    const std::string page = demo.Live(zoom1, 2);
    Keys("c c c");
    cv::Point ink, paper;
    SyntheticPageInk(kFrame.width, kFrame.height, &ink.x, &ink.y);
    SyntheticPagePaper(kFrame.width, kFrame.height, &paper.x, &paper.y);
    const cv::Rect inkAt(kWindow.tl() + ink, cv::Size(1, 1)), paperAt(kWindow.tl() + paper, cv::Size(1, 1));
    const bool yellowOnBlack = !page.empty() && WaitFor([&] {
        return demo.screen.Grab(inkAt).at<cv::Vec3b>(0, 0) == cv::Vec3b(0, 255, 255) &&
               demo.screen.Grab(paperAt).at<cv::Vec3b>(0, 0) == cv::Vec3b(0, 0, 0);
    });
    // Yellow ink is lighter than black paper: the code band reads inverted.
    const std::string readingLive = yellowOnBlack ? demo.Live({kWindow, kFrame, 1.0f, true}, 2) : "";
    demo.Shot("tavlo-6-reading-yellow-on-black.png",
              "camera 2, a page, in reading colours (\"c\" three times): yellow ink on black paper",
              readingLive.empty() ? "" : "the line under the heading yellow, the paper black; " + readingLive);

    // Space freezes the page: the screen stays the same while the camera delivers frames.
    Keys("space");
    const bool still = WaitFor([&] {
        const cv::Mat before = demo.screen.Grab(kWindow);
        const unsigned long delivered = Delivered(dir / "cameras", 2);
        if (!WaitFor([&] { return Delivered(dir / "cameras", 2) >= delivered + 10; }, 20s)) return false;
        return cv::norm(demo.screen.Grab(kWindow), before, cv::NORM_INF) == 0 &&
               demo.screen.Grab({kWindow.x + 1, kWindow.y + 1, 1, 1}).at<cv::Vec3b>(0, 0) == cv::Vec3b(255, 255, 255);
    });
    demo.Shot(
        "tavlo-7-frozen.png", "space: the page frozen, \"Frozen\" in its top-left corner",
        still ? "the window's pixels unchanged while the camera delivered 10 frames; the label's white edge" : "");

    Keys("Escape");
    int status = -1;
    WaitFor(
        [&] {
            if (waitpid(child, &status, WNOHANG) == child) return true;
            Keys("Escape");
            return false;
        },
        30s);
    const bool ended = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        ++demo.failed;
    }
    std::printf("tavlo.exe: Escape ends it with status 0: %s\n", ended ? "held" : "DID NOT HOLD");
    fs::copy_file(settingsFile, demo.out / "tavlo.json", fs::copy_options::overwrite_existing);
    fs::remove_all(dir);
    return demo.failed == 0 ? 0 : 1;
}
