// The camera viewer program with a camera that fails on its third frame, as the capture
// library can (an OpenCV error out of a read).
#include <memory>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "log.h"
#include "log_macros.h"
#include "program.h"

namespace {

class FailingCamera : public cv::VideoCapture {
public:
    bool isOpened() const override { return opened; }
    bool grab() override {
        if (++reads == 3) CV_Error(cv::Error::StsError, "camera failed on frame 3");
        return true;
    }
    bool retrieve(cv::OutputArray image, int) override {
        image.create(240, 320, CV_8UC3);
        image.getMat().setTo(cv::Scalar(reads * 40, 0, 0));
        return true;
    }
    double get(int prop) const override {
        return prop == cv::CAP_PROP_FRAME_WIDTH ? 320 : prop == cv::CAP_PROP_FRAME_HEIGHT ? 240 : 0;
    }
    void release() override {
        if (opened && reads > 0) LOG_INFO("camera released after a failed read");
        opened = false;
    }
    ~FailingCamera() override { release(); }

private:
    bool opened = true;
    int reads = 0;
};

}  // namespace

int main() {
    logging::Setup();
    return tavlo::Run([](int index) -> std::unique_ptr<cv::VideoCapture> {
        if (index != 0) return nullptr;
        return std::make_unique<FailingCamera>();
    });
}
