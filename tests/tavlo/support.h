#pragma once
// Stand-ins and probes shared by the camera viewer's tests.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/videoio.hpp>

#include "capture_opener.h"
#include "logic/pipeline.h"
#include "logic/transformations.h"

namespace tavlo {
class Viewer;
}

namespace tavlo::test {

// A camera of the given size whose pixel (x, y) is (x % 256, y % 256, tag) in BGR order.
// `unplugs` counts how often its device was pulled out: a capture stops for good once it moves
// on, as a real device's does.
// `sizes` lists the sizes it delivers besides its own: asked for a width and then a height, it
// takes that size when it is listed and the nearest listed one otherwise, as DirectShow does.
class FakeCamera : public cv::VideoCapture {
public:
    FakeCamera(cv::Size size, int tag, std::shared_ptr<std::atomic<bool>> released = nullptr,
               std::chrono::milliseconds period = std::chrono::milliseconds(5),
               std::shared_ptr<std::atomic<int>> unplugs = nullptr, std::shared_ptr<std::atomic<bool>> ended = nullptr,
               std::vector<cv::Size> sizes = {});
    bool isOpened() const override { return opened; }
    // One frame every `period`; read() is grab() then retrieve(), as for real cameras.
    bool grab() override;
    bool retrieve(cv::OutputArray image, int) override;
    double get(int propId) const override;
    bool set(int propId, double value) override;
    void release() override;

    static cv::Mat Pattern(cv::Size size, int tag);
    // Sizes it was asked for, in order.
    const std::vector<cv::Size>& Asked() const { return asked; }

private:
    int tag;
    std::vector<cv::Size> sizes;
    cv::Size wanted;
    std::vector<cv::Size> asked;
    cv::Mat picture;
    bool opened = true;
    std::shared_ptr<std::atomic<bool>> released;
    std::chrono::milliseconds period;
    std::shared_ptr<std::atomic<int>> unplugs;
    int unplugsAtOpen;
    std::shared_ptr<std::atomic<bool>> ended;
};

// Opens FakeCameras for the listed indices (with their sizes); every other index fails.
struct FakeCameraSet {
    std::vector<std::pair<int, cv::Size>> cameras;
    std::vector<cv::Size> sizes;  // listed by every camera of the set besides its own
    std::shared_ptr<std::atomic<int>> opens = std::make_shared<std::atomic<int>>(0);
    std::vector<std::shared_ptr<std::atomic<bool>>> released;
    CaptureOpener Opener();
    // Pulls camera `index` out (its captures stop for good, opening it fails) or plugs it in.
    void Plug(int index, bool in);
    // From now on every camera of the set, open or opened later, delivers the empty frame that
    // ends a stream.
    void EndStreams() { *ended = true; }
    std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);

    // Plugged-in state shared with the opened cameras (the set stays an aggregate: no private part).
    struct Device {
        std::shared_ptr<std::atomic<int>> unplugs = std::make_shared<std::atomic<int>>(0);
        std::shared_ptr<std::atomic<bool>> plugged = std::make_shared<std::atomic<bool>>(true);
    };
    std::vector<Device> devices;
    void prepare();
};

// Collects log records of the default logger while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    struct Record {
        std::string level;
        std::string function;
        std::string message;
    };
    std::vector<Record> Records() const;
    int Count(const std::string& message) const;
    int CountStartingWith(const std::string& prefix) const;

private:
    struct Sink;
    std::shared_ptr<Sink> sink;
    std::shared_ptr<void> previous;
};

// A fresh directory under the build's temp area, removed afterwards.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& Path() const { return path; }

private:
    std::filesystem::path path;
};

void WriteFile(const std::filesystem::path& path, const std::string& text);
// Saves like an editor that replaces the file: content and a time stamp `fromNow` ahead appear
// together, so a watcher never sees the one without the other.
void SaveAtomically(const std::filesystem::path& path, const std::string& text, std::chrono::milliseconds fromNow);
std::string ReadFile(const std::filesystem::path& path);

// How long a test waits for what it expects before it fails: generous, as the machine may be busy.
inline constexpr std::chrono::milliseconds kDeadline{60000};

// Waits up to `limit` for `condition`.
template <class F>
bool WaitFor(F condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

// Runs the viewer's loop here and `script` on a helper thread, which then ends every stream of
// `cameras` and waits until the loop has returned. A stream's end is a state the loop meets at
// its next frame: unlike a key press it cannot be lost while the window is being made again.
// A loop that does not end aborts the test program with a message instead of hanging it.
void RunWithScript(Viewer& viewer, FakeCameraSet& cameras, const std::function<void()>& script);

// Restores OpenCV's thread count when the test ends, however it ends.
struct ThreadCount {
    const int saved = cv::getNumThreads();
    ~ThreadCount() { cv::setNumThreads(saved); }
};

// The window picture of `frame` through the separate plain steps, each straight from its
// definition: the zoom, the colour steps, the reading colours (grey of the adjusted picture,
// the threshold, ink below it), black around. `inkBelow` gets the threshold, -1 without them.
cv::Mat WindowPictureByTheSteps(const cv::Mat& frame, const View& view, const Transformations& t,
                                int* inkBelow = nullptr);

// What the viewer shows at window pixel `at` for a frame of FakeCamera's pattern with `tag`:
// the pipeline's own zoom, adjustments and placement. BGR, or grey in all three.
cv::Vec3b ShownPixel(cv::Size frame, int tag, cv::Size window, float zoom, int panX, int panY, const Transformations& t,
                     cv::Point at);

// Standard settings document for tests.
std::string SettingsText(int webcamIndex, int maxIndex, cv::Rect window, const std::string& transformations = "");

}  // namespace tavlo::test
