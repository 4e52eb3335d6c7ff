#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "capture_opener.h"
#include "dpi_awareness.h"
#include "pipeline.h"
#include "transformations.h"

namespace tavlo {

// The camera picture in a frameless, topmost window: capture, adjust, show, and zoom and
// pan from keys and mouse. Settings arrive from the watcher thread; one lock covers each
// pass of the loop and each settings change, and window calls stay on the owner's thread.
class Viewer {
public:
    explicit Viewer(std::string windowName, CaptureOpener opener = SystemCameras());
    ~Viewer();
    Viewer(const Viewer&) = delete;
    Viewer& operator=(const Viewer&) = delete;

    // Opens camera `index` (before the old one is released); keeps the old one on failure.
    void SetWebcamIndex(int index);
    void SetTransformations(const Transformations& t);
    // Moves and resizes the window now on the owner's thread, else at the loop's next pass.
    void SetWindow(cv::Rect rect);

    void RegisterDpiAwarenessCallback(DpiAwareness& dpi);

    // Runs until Escape or an empty frame.
    void CaptureWebcam();

    static void OnMouse(int event, int x, int y, int flags, void* userdata);

    // Picture of one frame at the current zoom, pan and adjustments; valid until the next call.
    cv::Mat ApplyTransformations(const cv::Mat& frame);
    cv::Mat ApplyZoom(const cv::Mat& frame);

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
        cv::Point dragFrom;  // last pointer position of the drag; (-1, -1) before its first move
    };
    State Snapshot() const;

    const std::string& WindowName() const { return windowName; }

private:
    void ClampPan();
    void setUpWindow();
    void placeWindow(cv::Rect rect);
    void placeWindowIfPending();
    void recreateWindowIfAsked();
    bool handleKey(int key);
    void onMouse(int event, int x, int y, int flags);
    void onWheel(int delta);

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
    Adjustments adjustments;
    std::atomic<int> recreateWindow{0};

    // Drag state of the mouse callback.
    cv::Point lastPosition{-1, -1};
    bool dragging = false;
    bool firstMove = false;

    const CaptureOpener opener;
    const std::thread::id owner;
    std::atomic<bool> placementPending{false};
    DpiAwareness* dpiAwareness = nullptr;

    // Reused from frame to frame; touched only by the loop.
    cv::Mat frame;
    cv::Mat zoomBuffer;
    cv::Mat adjusted;
    cv::Mat composed;
};

}  // namespace tavlo
