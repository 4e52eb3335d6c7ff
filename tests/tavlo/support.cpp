/*
 * Gives the viewer's tests cameras that need no hardware, a log they can inspect, throwaway files
 * and expected pixels. A camera set and the captures it opened share atomics through shared
 * pointers, so a test can pull out a camera or end its stream from one thread while the viewer
 * reads frames on another. Expected pictures come from the same synthetic pattern the cameras
 * deliver, which lets a test compare screen pixels by exact value.
 */
#include "support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

#include <fmt/format.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <opencv2/imgproc.hpp>

#include "logic/pipeline.h"
#include "tavlo.h"

namespace tavlo::test {

// Members are initialised in the order the header declares them, not in the order written here.
// unplugsAtOpen reads the member unplugs, so it must stay declared after it.
FakeCamera::FakeCamera(cv::Size size, int tag_, std::shared_ptr<std::atomic<bool>> released_,
                       std::chrono::milliseconds period_, std::shared_ptr<std::atomic<int>> unplugs_,
                       std::shared_ptr<std::atomic<bool>> ended_, std::vector<cv::Size> sizes_)
    : tag(tag_), sizes(std::move(sizes_)), picture(Pattern(size, tag)), released(std::move(released_)), period(period_),
      unplugs(std::move(unplugs_)), unplugsAtOpen(unplugs ? unplugs->load() : 0), ended(std::move(ended_)) {
    // The camera's own size goes last, so the list is never empty and set() may call front().
    sizes.push_back(size);
}

bool FakeCamera::set(int propId, double value) {
    if (propId == cv::CAP_PROP_FRAME_WIDTH) wanted.width = static_cast<int>(value);
    if (propId == cv::CAP_PROP_FRAME_HEIGHT) wanted.height = static_cast<int>(value);
    if (propId != cv::CAP_PROP_FRAME_WIDTH && propId != cv::CAP_PROP_FRAME_HEIGHT) return false;
    // Width and height arrive in separate calls, in either order; nothing happens until both are
    // positive.
    if (wanted.width <= 0 || wanted.height <= 0) return true;
    asked.push_back(wanted);
    // The listed size nearest to the one asked for.
    cv::Size nearest = sizes.front();
    // Nearest is by area: for 1000x1000 (1,000,000 pixels), 1280x720 is 78,400 away and 640x480 is
    // 692,800 away, so 1280x720 wins. On a tie the earlier entry stays.
    for (const cv::Size& s : sizes)
        if (std::abs(s.area() - wanted.area()) < std::abs(nearest.area() - wanted.area())) nearest = s;
    // Forgetting the pair makes the next request start afresh instead of combining a new width
    // with the old height.
    wanted = {};
    if (nearest != picture.size()) picture = Pattern(nearest, tag);
    return true;
}

cv::Mat FakeCamera::Pattern(cv::Size size, int tag) {
    cv::Mat m(size, CV_8UC3);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) m.at<cv::Vec3b>(y, x) = cv::Vec3b(x % 256, y % 256, tag);
    return m;
}

bool FakeCamera::grab() {
    if (!opened) return false;
    std::this_thread::sleep_for(period);
    // The count is compared with its value at opening, so plugging the camera back in does not
    // revive this capture: opened at 0, it fails from the moment the count is 1. Only a capture
    // opened later works.
    return !unplugs || unplugs->load() == unplugsAtOpen;
}

bool FakeCamera::retrieve(cv::OutputArray image, int) {
    if (!opened) return false;
    // A stream's end is a successful read of an empty image, whereas an unplugged camera fails in
    // grab().
    if (ended && *ended) {
        image.release();
        return true;
    }
    picture.copyTo(image);
    return true;
}

double FakeCamera::get(int propId) const {
    if (propId == cv::CAP_PROP_FRAME_WIDTH) return picture.cols;
    if (propId == cv::CAP_PROP_FRAME_HEIGHT) return picture.rows;
    return 0;
}

void FakeCamera::release() {
    opened = false;
    if (released) *released = true;
}

// Only adds what is lacking, so it can be called repeatedly: flags and devices already shared with
// an opener stay the same objects.
void FakeCameraSet::prepare() {
    for (std::size_t i = released.size(); i < cameras.size(); ++i)
        released.push_back(std::make_shared<std::atomic<bool>>(false));
    devices.resize(cameras.size());
}

// The lambda holds copies of the lists, so it may outlive the set. The copied pointers still lead
// to the same atomics, so a later Plug() or EndStreams() reaches it; cameras added to the set
// later do not.
CaptureOpener FakeCameraSet::Opener() {
    prepare();
    auto list = cameras;
    auto flags = released;
    auto counter = opens;
    auto plugs = devices;
    auto end = ended;
    auto listed = sizes;
    return [list, flags, counter, plugs, end, listed](int index) -> std::unique_ptr<cv::VideoCapture> {
        // Failed attempts count too.
        ++*counter;
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list[i].first == index && *plugs[i].plugged) {
                *flags[i] = false;
                // The tag tells cameras apart on screen: index 0 gives 10, index 1 gives 20.
                return std::make_unique<FakeCamera>(list[i].second, 10 * (index + 1), flags[i],
                                                    std::chrono::milliseconds(5), plugs[i].unplugs, end, listed);
            }
        return nullptr;
    };
}

void FakeCameraSet::Plug(int index, bool in) {
    prepare();
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        if (cameras[i].first != index) continue;
        if (!in) ++*devices[i].unplugs;
        *devices[i].plugged = in;
    }
}

void RunWithScript(Viewer& viewer, FakeCameraSet& cameras, const std::function<void()>& script) {
    using namespace std::chrono_literals;
    std::atomic<bool> ended{false};
    std::thread helper([&] {
        script();
        cameras.EndStreams();
        if (!WaitFor([&] { return ended.load(); }, 60s)) {
            std::fprintf(stderr, "The viewer's loop did not end within 60 s of its cameras' streams ending\n");
            std::fflush(stderr);
            // A thread still inside the viewer's loop cannot be joined or stopped from here, so
            // ending the process is the only way out.
            std::abort();
        }
    });
    viewer.CaptureWebcam();
    // Must come before join(): the helper waits for this flag and would otherwise abort after 60
    // s.
    ended = true;
    helper.join();
}

struct LogCapture::Sink : spdlog::sinks::base_sink<std::mutex> {
    std::vector<Record> records;
    // Takes the mutex that base_sink holds around sink_it_, so records can be read while other
    // threads log.
    std::vector<Record> Copy() {
        std::lock_guard guard(mutex_);
        return records;
    }
    void sink_it_(const spdlog::details::log_msg& msg) override {
        // The message only views text that belongs to the logging call, so it is copied into
        // strings.
        records.push_back({std::string(spdlog::level::to_string_view(msg.level).data(),
                                       spdlog::level::to_string_view(msg.level).size()),
                           msg.source.funcname ? msg.source.funcname : "",
                           std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}
};

LogCapture::LogCapture() : sink(std::make_shared<Sink>()) {
    auto old = spdlog::default_logger();
    previous = old;
    auto logger = std::make_shared<spdlog::logger>("capture", sink);
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
}

// Puts back the logger found at construction, so nested captures must end in reverse order.
LogCapture::~LogCapture() { spdlog::set_default_logger(std::static_pointer_cast<spdlog::logger>(previous)); }

std::vector<LogCapture::Record> LogCapture::Records() const { return sink->Copy(); }

int LogCapture::Count(const std::string& message) const {
    int n = 0;
    for (const auto& r : Records()) n += r.message == message;
    return n;
}

int LogCapture::CountStartingWith(const std::string& prefix) const {
    int n = 0;
    // rfind from position 0 can match only at the start, so the rest of the message is not
    // searched.
    for (const auto& r : Records()) n += r.message.rfind(prefix, 0) == 0;
    return n;
}

TempDir::TempDir() {
    static std::atomic<int> counter{0};
    std::random_device rd;
    // The process id separates test programs running at once, the counter separates directories
    // within one, and the random part helps against leftovers under a reused id.
    path = std::filesystem::temp_directory_path() /
           fmt::format("tavlo-test-{}-{}-{}", ::getpid(), counter++, rd() % 100000);
    std::filesystem::create_directories(path);
}

TempDir::~TempDir() {
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

void WriteFile(const std::filesystem::path& path, const std::string& text) {
    // The temporary stream closes at the end of this statement, so SaveAtomically() can set the
    // time stamp afterwards without a later write changing it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void SaveAtomically(const std::filesystem::path& path, const std::string& text, std::chrono::milliseconds fromNow) {
    auto staged = path;
    // Staying in the same directory keeps the rename within one file system.
    staged += ".staged";
    WriteFile(staged, text);
    std::filesystem::last_write_time(staged, std::filesystem::file_time_type::clock::now() + fromNow);
    std::filesystem::rename(staged, path);
}

cv::Mat WindowPictureByTheSteps(const cv::Mat& frame, const View& view, const Transformations& t, int* inkBelow) {
    if (inkBelow) *inkBelow = -1;
    cv::Mat buffer, composed;
    // The clone keeps the steps below from writing into the caller's frame.
    cv::Mat picture = ApplyZoom(frame, view, buffer).clone();
    if (!picture.empty()) {
        cv::Mat converted;
        picture = ToBgr(picture, converted).clone();
        ApplyAdjustmentSteps(t, picture);
    }
    if (!picture.empty() && t.reading_colors != ReadingColors::Off) {
        cv::Mat grey;
        if (picture.channels() == 3)
            cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
        else
            grey = picture;
        int threshold = t.reading_threshold;
        if (threshold == kAutoThreshold) {
            const SampleRows rows = ThresholdSampleRows(grey.size());
            cv::Mat sample, split;
            // Only the sampled rows, stacked into one image, decide the automatic threshold.
            for (int i = 0; i < rows.count; ++i) sample.push_back(grey.row(rows.Row(i)));
            // Otsu's split: the darker class, up to and including the value returned, is ink.
            threshold = static_cast<int>(cv::threshold(sample, split, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU)) + 1;
        }
        const InkAndPaper colours = ColorsOf(t.reading_colors);
        cv::Mat coloured(grey.size(), CV_8UC3);
        // Ink is strictly below the threshold, hence the 1 added above: if Otsu returns 100, the
        // threshold is 101, grey 100 becomes ink and 101 paper.
        for (int y = 0; y < grey.rows; ++y)
            for (int x = 0; x < grey.cols; ++x)
                coloured.at<cv::Vec3b>(y, x) = grey.at<std::uint8_t>(y, x) < threshold ? colours.ink : colours.paper;
        picture = coloured;
        if (inkBelow) *inkBelow = threshold;
    }
    ComposeOnBlack(picture, view.window, ShowsGrey(t), composed);
    return composed;
}

cv::Vec3b ShownPixel(cv::Size frame, int tag, cv::Size window, float zoom, int panX, int panY, const Transformations& t,
                     cv::Point at) {
    cv::Mat buffer, adjusted, composed;
    const cv::Mat pattern = FakeCamera::Pattern(frame, tag);
    // Unlike WindowPictureByTheSteps(), this goes through Adjustments.
    Adjustments(t).Apply(ApplyZoom(pattern, View{window, zoom, panX, panY}, buffer), adjusted);
    ComposeOnBlack(adjusted, window, ShowsGrey(t), composed);
    // A grey value is repeated in all three channels so that it compares with a colour screen
    // pixel.
    if (composed.channels() == 1) {
        const auto v = composed.at<std::uint8_t>(at);
        return {v, v, v};
    }
    return composed.at<cv::Vec3b>(at);
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string SettingsText(int webcamIndex, int maxIndex, cv::Rect window, const std::string& transformations) {
    const std::string t =
        transformations.empty()
            ? R"({"color_offset": {"v0": 0, "v1": 0}, "inverse": false, "grayscale": false, "brightness": 0, "contrast": 0})"
            : transformations;
    // Doubled braces print as single ones. The transformations text is inserted as it is, so its
    // own braces stay single and it must already be valid JSON.
    return fmt::format(
        R"({{"webcam-index": {}, "max-webcam-index": {}, "transformations": {}, "window": {{"x": {}, "y": {}, "width": {}, "height": {}}}}})",
        webcamIndex, maxIndex, t, window.x, window.y, window.width, window.height);
}

}  // namespace tavlo::test
