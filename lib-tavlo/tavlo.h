#pragma once
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "logic/camera_recovery.h"
#include "capture_opener.h"
#include "camera_capture_size.h"
#include "dpi_awareness.h"
#include "logic/pipeline.h"
#include "logic/transformations.h"

namespace tavlo {

// The camera picture in a frameless, topmost window: capture, adjust, show, and zoom and
// pan from keys and mouse. Settings arrive from the watcher thread; one lock covers each
// pass of the loop and each settings change, and window calls stay on the owner's thread.
// Opening, probing and releasing cameras can take long: they are serialised by a second lock,
// `cameraLock`, taken before `lock` and never while `lock` is held.
// While no frame arrives the window says so ("no picture") and a camera that stopped
// delivering is opened again until it delivers. Every camera opened is asked for the capture
// size of the settings. Frozen, the window keeps showing one frame, zoomed, panned and adjusted
// as the live one would be, while the camera goes on being read.
class Viewer {
public:
    explicit Viewer(std::string windowName, CaptureOpener opener = SystemCameras());
    ~Viewer();
    Viewer(const Viewer&) = delete;
    Viewer& operator=(const Viewer&) = delete;

    // Opens camera `index` (before the old one is released); keeps the old one on failure.
    void SetWebcamIndex(int index);
    // Highest usable camera index (ProbeCameras), without touching the camera this viewer has
    // open: it counts as present.
    int ProbeCameras();
    // The reading colours of `t` apply when they differ from those of the previous settings;
    // otherwise the ones chosen with the key stay.
    void SetTransformations(const Transformations& t);
    // Asked of every camera opened from now on, and of the one in use at the loop's next pass.
    void SetCaptureSize(const CaptureSize& size);
    // Moves and resizes the window now on the owner's thread, else at the loop's next pass.
    void SetWindow(cv::Rect rect);

    void RegisterDpiAwarenessCallback(DpiAwareness& dpi);

    // Runs until Escape, an empty frame or the window being closed.
    void CaptureWebcam();

    static void OnMouse(int event, int x, int y, int flags, void* userdata);

    struct State {
        int webcamIndex;
        cv::Rect window;
        float zoom;
        int panX;
        int panY;
        int frameWidth;
        int frameHeight;
        Transformations transformations;
        bool dragging;
        cv::Point dragFrom;           // last pointer position of the drag; (-1, -1) before its first move
        ReadingColors readingColors;  // as shown: the settings' or the key's choice
        bool frozen;
        CaptureSize captureSize;
    };
    State Snapshot() const;

    const std::string& WindowName() const { return windowName; }

private:
    enum class Pass { Shown, NoFrame, Ended };
    // `index`: the camera read, as it was chosen at that moment.
    Pass showNextFrame(int& index);
    void showNoPicture();
    bool waitWithoutPicture();
    bool closed() const;
    void reopenCamera();
    // A camera just opened is asked for the capture size (outside `lock`) before it is used.
    void askCaptureSize(cv::VideoCapture& opened, int index, CaptureSize& asked, cv::Size& own);
    void useCaptureLocked(const CaptureSize& asked, cv::Size own);
    void applyCaptureSizeIfPending();
    void composeLocked(const cv::Mat& shown);
    bool showFrozen();
    bool grabFailureLogDue();
    void prepareAdjustmentsLocked();
    void ClampPan();
    void setUpWindow();
    void placeWindow(cv::Rect rect);
    void placeWindowIfPending();
    void recreateWindowIfAsked();
    bool handleKey(int key);
    void onMouse(int event, int x, int y, int flags);
    void onWheel(int delta);

    std::mutex cameraLock;
    mutable std::mutex lock;
    std::unique_ptr<cv::VideoCapture> capture;
    int webcamIndex = -1;
    std::string windowName;
    cv::Rect window{0, 0, 0, 0};
    float zoom = 1.0f;
    int panX = 0;
    int panY = 0;
    int frameWidth = 0;
    int frameHeight = 0;
    Transformations transformations;
    ReadingColors readingColors = ReadingColors::Off;  // shown: the settings' or the key's choice
    Adjustments adjustments;
    std::atomic<int> recreateWindow{0};

    // The capture size of the settings, and what the camera in use was asked for and gave at
    // first; a change is applied by the loop.
    CaptureSize captureSize;
    CaptureSize captureAsked;
    cv::Size captureOwnSize;
    std::atomic<bool> captureSizePending{false};

    // Held still by the space bar; the frame shown then.
    bool frozen = false;
    cv::Mat frozenFrame;

    // Drag state of the mouse callback.
    cv::Point lastPosition{-1, -1};
    bool dragging = false;
    bool firstMove = false;

    const CaptureOpener opener;
    const std::thread::id owner;
    std::atomic<bool> placementPending{false};
    DpiAwareness* dpiAwareness = nullptr;
    std::shared_ptr<void> closeOnAltF4;

    // A settings change put another camera in `capture`: the loop starts its recovery afresh.
    std::atomic<bool> cameraChanged{false};

    // Reused from frame to frame; touched only by the loop.
    CameraRecovery recovery;
    cv::Mat noPicture;
    std::string noPictureDetail;
    cv::Mat frame;
    FrameBuffers buffers;
    cv::Mat composed;  // may be a view into `frame`
    cv::Mat labelled;  // the frozen picture with its label, when `composed` is a view into it
    std::chrono::steady_clock::time_point lastGrabFailureLog{};
};

}  // namespace tavlo
