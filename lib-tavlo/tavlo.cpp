#include "tavlo.h"

#include <chrono>

#include <opencv2/highgui.hpp>

#include "log_macros.h"
#include "toolkit_wheel.h"
#include "window_style.h"

namespace tavlo {

namespace {

// Key codes as Windows and as Qt report them through waitKeyEx.
constexpr int kEscape = 27;
constexpr int kMinus = 45;
constexpr int kEquals = 61;
constexpr int kLeft[] = {0x250000, 0xff51};
constexpr int kUp[] = {0x260000, 0xff52};
constexpr int kRight[] = {0x270000, 0xff53};
constexpr int kDown[] = {0x280000, 0xff54};
constexpr int kPanStep = 50;

bool IsKey(int key, const int (&codes)[2]) { return key == codes[0] || key == codes[1]; }

}  // namespace

Viewer::Viewer(std::string windowName_, CaptureOpener opener_)
    : windowName(std::move(windowName_)), opener(std::move(opener_)), owner(std::this_thread::get_id()) {
    setUpWindow();
}

Viewer::~Viewer() {
    // No scale-change call or wheel may reach this object once it is gone.
    if (dpiAwareness != nullptr) dpiAwareness->SetCallback({});
    RouteWheel(windowName, {});
    std::lock_guard guard(lock);
    if (capture) capture->release();
}

void Viewer::setUpWindow() {
    cv::namedWindow(windowName, cv::WINDOW_NORMAL);
    cv::setWindowProperty(windowName, cv::WND_PROP_FULLSCREEN, cv::WINDOW_FULLSCREEN);
    cv::setWindowProperty(windowName, cv::WND_PROP_TOPMOST, 1.0);
    cv::setMouseCallback(windowName, &Viewer::OnMouse, this);
    RouteWheel(windowName, [this](int delta) { onWheel(delta); });
    // The toolkit creates and maps its native window while it handles its events.
    if (!MakeFramelessTopmost(windowName, [] { cv::waitKey(1); }))
        LOG_WARN("Could not make the window {} frameless and topmost: it was not mapped in time", windowName);
}

void Viewer::SetWebcamIndex(int index) {
    {
        std::lock_guard guard(lock);
        if (index == webcamIndex) return;
    }
    // Opened outside the lock: opening a camera can take long and the loop goes on meanwhile.
    std::unique_ptr<cv::VideoCapture> opened = opener(index);
    if (!opened || !opened->isOpened()) {
        LOG_ERROR("Could not open video capture");
        return;
    }
    {
        std::lock_guard guard(lock);
        std::swap(capture, opened);
        frameWidth = static_cast<int>(capture->get(cv::CAP_PROP_FRAME_WIDTH));
        frameHeight = static_cast<int>(capture->get(cv::CAP_PROP_FRAME_HEIGHT));
        webcamIndex = index;
    }
    // The previous camera is released here, after the new one is in use.
    if (opened) opened->release();
}

void Viewer::SetTransformations(const Transformations& t) {
    Adjustments prepared(t);
    std::lock_guard guard(lock);
    transformations = t;
    adjustments = std::move(prepared);
}

void Viewer::SetWindow(cv::Rect rect) {
    if (rect.width < 1 || rect.height < 1) {
        LOG_WARN("Window size {}x{} is not positive, using at least one pixel", rect.width, rect.height);
        rect.width = std::max(rect.width, 1);
        rect.height = std::max(rect.height, 1);
    }
    {
        std::lock_guard guard(lock);
        window = rect;
        ClampPan();
    }
    if (std::this_thread::get_id() == owner)
        placeWindow(rect);
    else
        placementPending = true;  // the toolkit's window calls belong to the owner's thread
}

void Viewer::placeWindow(cv::Rect rect) { PlaceWindow(windowName, rect); }

void Viewer::placeWindowIfPending() {
    if (!placementPending.exchange(false)) return;
    cv::Rect rect;
    {
        std::lock_guard guard(lock);
        rect = window;
    }
    placeWindow(rect);
}

void Viewer::RegisterDpiAwarenessCallback(DpiAwareness& dpi) {
    dpiAwareness = &dpi;
    dpi.SetCallback([this] { recreateWindow.exchange(1); });
}

void Viewer::recreateWindowIfAsked() {
    if (recreateWindow.load() == 0) return;
    LOG_TRACE("Recreating window");
    cv::destroyWindow(windowName);
    setUpWindow();
    cv::Rect rect;
    {
        std::lock_guard guard(lock);
        rect = window;
    }
    placeWindow(rect);
    recreateWindow.exchange(0);
}

Viewer::State Viewer::Snapshot() const {
    std::lock_guard guard(lock);
    return {webcamIndex, window, zoom, panX, panY, frameWidth, frameHeight, transformations, dragging, lastPosition};
}

void Viewer::ClampPan() {
    panX = ClampToLimit(panX, PanLimit(frameWidth, zoom, window.width));
    panY = ClampToLimit(panY, PanLimit(frameHeight, zoom, window.height));
}

cv::Mat Viewer::ApplyZoom(const cv::Mat& input) {
    frameWidth = input.cols;
    frameHeight = input.rows;
    return tavlo::ApplyZoom(input, View{window.size(), zoom, panX, panY}, zoomBuffer);
}

cv::Mat Viewer::ApplyTransformations(const cv::Mat& input) {
    adjustments.Apply(ApplyZoom(input), adjusted);
    return adjusted;
}

void Viewer::CaptureWebcam() {
    while (true) {
        placeWindowIfPending();
        bool grabbed = false;
        {
            std::lock_guard guard(lock);
            grabbed = capture && capture->read(frame);
            if (grabbed) {
                if (frame.empty()) return;
                const cv::Mat picture = ApplyTransformations(frame);
                ComposeOnBlack(picture, window.size(), transformations.grayscale, composed);
            }
        }
        if (!grabbed) {
            LOG_TRACE("Failed to grab next frame");
            std::this_thread::sleep_for(std::chrono::seconds(1));
            // Other keys wait for a picture, but Escape still ends the run: the window
            // has no frame to close it by.
            if (cv::waitKey(10) == kEscape) return;
            continue;
        }
        cv::imshow(windowName, composed);
        recreateWindowIfAsked();
        if (!handleKey(cv::waitKeyEx(10))) return;
    }
}

bool Viewer::handleKey(int key) {
    if (key == -1) return true;
    if (key == kEscape) return false;
    std::lock_guard guard(lock);
    if (key == kMinus) {
        zoom = ZoomOut(zoom);
    } else if (key == kEquals) {
        zoom = ZoomIn(zoom);
    } else if (IsKey(key, kLeft)) {
        panX -= kPanStep;
    } else if (IsKey(key, kUp)) {
        panY -= kPanStep;
    } else if (IsKey(key, kRight)) {
        panX += kPanStep;
    } else if (IsKey(key, kDown)) {
        panY += kPanStep;
    } else {
        return true;
    }
    ClampPan();
    return true;
}

void Viewer::OnMouse(int event, int x, int y, int flags, void* userdata) {
    static_cast<Viewer*>(userdata)->onMouse(event, x, y, flags);
}

void Viewer::onMouse(int event, int x, int y, int flags) {
    if (event == cv::EVENT_MOUSEWHEEL) {
        onWheel(cv::getMouseWheelDelta(flags));
        return;
    }
    std::lock_guard guard(lock);
    switch (event) {
        case cv::EVENT_LBUTTONDOWN:
            lastPosition = {-1, -1};
            dragging = true;
            firstMove = true;
            break;
        case cv::EVENT_LBUTTONUP:
            dragging = false;
            break;
        case cv::EVENT_MOUSEMOVE:
            if (!dragging) break;
            if (firstMove) {
                // The press position may lie outside the picture: start from the first move.
                firstMove = false;
                lastPosition = {x, y};
                break;
            }
            panX -= x - lastPosition.x;
            panY -= y - lastPosition.y;
            lastPosition = {x, y};
            ClampPan();
            break;
        default:
            break;
    }
}

void Viewer::onWheel(int delta) {
    std::lock_guard guard(lock);
    zoom = ZoomByWheel(zoom, delta);
    ClampPan();
}

}  // namespace tavlo
