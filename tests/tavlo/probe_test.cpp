// Camera probing and recovery, through replaceable openers and without a window.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "logic/camera_recovery.h"
#include "capture_opener.h"
#include "support.h"

namespace tavlo {
namespace {

TEST(ProbeCameras, HighestIndexBeforeTheFirstGap) {
    struct Case {
        const char* name;
        std::vector<int> present;
        int expected;
        int opens;
    };
    const Case cases[] = {
        {"no camera", {}, -1, 1},
        {"cameras 0 and 2 but not 1", {0, 2}, 0, 2},
        {"cameras 0 to 9", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 9, 10},
        {"cameras 0 to 3", {0, 1, 2, 3}, 3, 5},
    };
    for (const Case& c : cases) {
        test::FakeCameraSet set;
        for (int i : c.present) set.cameras.push_back({i, {8, 6}});
        EXPECT_EQ(ProbeCameras(set.Opener()), c.expected) << c.name;
        EXPECT_EQ(*set.opens, c.opens) << c.name;
        for (std::size_t i = 0; i < set.cameras.size(); ++i)
            if (set.cameras[i].first < c.opens) EXPECT_TRUE(set.released[i]->load()) << c.name;
    }
}

// How capture back-ends treat a second capture of a camera that is already open.
enum class Sharing {
    Independent,  // each capture has a stream of its own
    Exclusive,    // the second open fails while the first is open
    Shared,       // both use one stream, and releasing either stops it for both (DirectShow)
};

struct Device {
    int open = 0;
    bool running = false;
};

class DeviceCapture : public cv::VideoCapture {
public:
    DeviceCapture(std::shared_ptr<Device> device_, Sharing sharing_) : device(std::move(device_)), sharing(sharing_) {
        ++device->open;
        device->running = true;
    }
    ~DeviceCapture() override { release(); }
    bool isOpened() const override { return opened; }
    bool grab() override { return opened && (sharing != Sharing::Shared || device->running); }
    bool retrieve(cv::OutputArray image, int) override {
        image.create(6, 8, CV_8UC3);
        return true;
    }
    void release() override {
        if (!opened) return;
        opened = false;
        --device->open;
        if (sharing == Sharing::Shared) device->running = false;
    }

private:
    std::shared_ptr<Device> device;
    Sharing sharing;
    bool opened = true;
};

CaptureOpener Devices(std::map<int, std::shared_ptr<Device>>& devices, Sharing sharing) {
    return [&devices, sharing](int index) -> std::unique_ptr<cv::VideoCapture> {
        const auto it = devices.find(index);
        if (it == devices.end()) return nullptr;
        if (sharing == Sharing::Exclusive && it->second->open > 0) return nullptr;
        return std::make_unique<DeviceCapture>(it->second, sharing);
    };
}

// The probe runs while the viewer shows a camera: that camera counts without being opened
// again, so no back-end can refuse it or stop the viewer's stream.
TEST(ProbeCameras, TheCameraInUseKeepsDeliveringAndCountsAsPresent) {
    struct Case {
        const char* name;
        Sharing sharing;
        int held;
    };
    const Case cases[] = {
        {"independent, camera 0 in use", Sharing::Independent, 0},
        {"exclusive, camera 0 in use", Sharing::Exclusive, 0},
        {"shared, camera 0 in use", Sharing::Shared, 0},
        {"shared, camera 1 in use", Sharing::Shared, 1},
        {"exclusive, camera 2 in use", Sharing::Exclusive, 2},
    };
    for (const Case& c : cases) {
        std::map<int, std::shared_ptr<Device>> devices;
        for (int i = 0; i < 3; ++i) devices[i] = std::make_shared<Device>();
        const CaptureOpener open = Devices(devices, c.sharing);
        const std::unique_ptr<cv::VideoCapture> viewers = open(c.held);
        ASSERT_TRUE(viewers && viewers->isOpened()) << c.name;

        EXPECT_EQ(ProbeCameras(open, c.held), 2) << c.name;
        cv::Mat frame;
        EXPECT_TRUE(viewers->read(frame)) << c.name << ": the viewer's camera stopped";
        for (const auto& [index, device] : devices)
            EXPECT_EQ(device->open, index == c.held ? 1 : 0) << c.name << ": camera " << index;
    }
}

TEST(CameraRecovery, OpensAgainAfterTwoSecondsOfFailuresThenEveryTwoSeconds) {
    using namespace std::chrono_literals;
    CameraRecovery recovery;
    const auto t0 = CameraRecovery::Clock::time_point{} + 100s;
    struct Step {
        std::chrono::milliseconds at;  // after t0; -1: a frame arrives
        bool first;
        bool reopen;
    };
    const Step steps[] = {
        {0ms, true, false},  // the first failure only starts the clock
        {1000ms, false, false}, {1999ms, false, false}, {2000ms, false, true},  // two seconds of failures
        {3000ms, false, false}, {4100ms, false, true},                          // two seconds after the last attempt
        {5000ms, false, false},
    };
    for (const Step& s : steps) {
        const auto f = recovery.Failed(t0 + s.at);
        EXPECT_EQ(f.first, s.first) << s.at.count();
        EXPECT_EQ(f.reopen, s.reopen) << s.at.count();
    }
    EXPECT_TRUE(recovery.Delivered());
    EXPECT_FALSE(recovery.Delivered());
    // A new run of failures starts its own clock.
    EXPECT_TRUE(recovery.Failed(t0 + 5100ms).first);
    EXPECT_FALSE(recovery.Failed(t0 + 6000ms).reopen);
    EXPECT_TRUE(recovery.Failed(t0 + 7100ms).reopen);
}

}  // namespace
}  // namespace tavlo
