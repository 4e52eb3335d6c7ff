// The camera viewer program with a synthetic camera, for machines without one (Wine has
// none): colour bars, a grey ramp, a grid and a moving disc, 1280 x 720 at about 30 frames a
// second, on every index up to 1.
#include <chrono>
#include <memory>
#include <thread>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "log.h"
#include "program.h"

namespace {

// release() is final: nothing sets `opened` back to true, so from then on read() fails and a new
// opening needs a new object.
class SyntheticCamera : public cv::VideoCapture {
public:
    bool isOpened() const override { return opened; }
    bool read(cv::OutputArray image) override {
        if (!opened) return false;
        // The first frame comes at once. Later ones come at least 33 ms after the previous wait
        // ended, drawing time included; a reader that is late gets one frame immediately, not a
        // burst to catch up.
        std::this_thread::sleep_until(next);
        next = std::chrono::steady_clock::now() + std::chrono::milliseconds(33);
        cv::Mat frame(720, 1280, CV_8UC3);
        const cv::Scalar bars[] = {{255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0},
                                   {255, 0, 255},   {0, 0, 255},   {255, 0, 0},   {0, 0, 0}};
        // Eight bars of 160 columns fill the 1280 across the top 480 rows, and the ramp fills the
        // other 240. Together they cover every pixel, which matters because the new Mat starts
        // uninitialised.
        for (int i = 0; i < 8; ++i) frame(cv::Rect(i * 160, 0, 160, 480)).setTo(bars[i]);
        // Integer steps from black to white: column 0 gives 0, column 640 gives 127, column 1279
        // gives 255.
        for (int x = 0; x < 1280; ++x) frame(cv::Rect(x, 480, 1, 240)).setTo(cv::Scalar::all(x * 255 / 1279));
        for (int x = 0; x < 1280; x += 80) cv::line(frame, {x, 0}, {x, 719}, cv::Scalar(128, 128, 128));
        for (int y = 0; y < 720; y += 80) cv::line(frame, {0, y}, {1279, y}, cv::Scalar(128, 128, 128));
        // The disc's centre runs from x = 400 to 878, then jumps back, about every 8 seconds. With
        // a radius of 60 it stays inside the frame.
        const int t = count++ % 240;
        cv::circle(frame, {400 + 2 * t, 360}, 60, cv::Scalar(40, 80, 220), cv::FILLED);
        cv::putText(frame, "tavlo synthetic camera", {420, 300}, cv::FONT_HERSHEY_SIMPLEX, 1.5,
                    cv::Scalar(20, 20, 20), 3);
        frame.copyTo(image);
        return true;
    }
    double get(int prop) const override {
        return prop == cv::CAP_PROP_FRAME_WIDTH ? 1280 : prop == cv::CAP_PROP_FRAME_HEIGHT ? 720 : 0;
    }
    void release() override { opened = false; }

private:
    bool opened = true;
    int count = 0;
    std::chrono::steady_clock::time_point next = std::chrono::steady_clock::now();
};

}  // namespace

int main() {
    logging::Setup();
    return tavlo::Run([](int index) -> std::unique_ptr<cv::VideoCapture> {
        // Null stands for "no camera at this index". Indexes 0 and 1 each get a fresh object on
        // every call, so the disc starts again from the left.
        if (index < 0 || index > 1) return nullptr;
        return std::make_unique<SyntheticCamera>();
    });
}
