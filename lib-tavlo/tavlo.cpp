#include "tavlo.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include <fmt/format.h>
#include <opencv2/highgui.hpp>

#include "close_keys.h"
#include "logic/frozen_label.h"
#include "log_macros.h"
#include "logic/no_picture.h"
#include "logic/pipeline.h"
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
constexpr int kSpace = 32;
constexpr int kReadingColorsKeys[] = {'c', 'C'};  // with caps lock or shift too
// While frozen and the camera sends nothing, the frozen picture is shown again this often.
constexpr int kFrozenWithoutCameraMs = 40;

bool IsKey(int key, const int (&codes)[2]) { return key == codes[0] || key == codes[1]; }

}  // namespace

Viewer::Viewer(std::string windowName_, CaptureOpener opener_)
    : windowName(std::move(windowName_)), opener(std::move(opener_)), owner(std::this_thread::get_id()),
      closeOnAltF4(CloseOnAltF4()) {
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
    std::lock_guard cameras(cameraLock);
    {
        std::lock_guard guard(lock);
        if (index == webcamIndex) return;
    }
    // Opened outside `lock`: opening a camera can take long and the loop goes on meanwhile.
    std::unique_ptr<cv::VideoCapture> opened = opener(index);
    if (!opened || !opened->isOpened()) {
        LOG_ERROR("Could not open video capture");
        return;
    }
    CaptureSize asked;
    cv::Size own;
    askCaptureSize(*opened, index, asked, own);
    {
        std::lock_guard guard(lock);
        std::swap(capture, opened);
        useCaptureLocked(asked, own);
        webcamIndex = index;
    }
    cameraChanged = true;
    // The previous camera is released here, after the new one is in use.
    if (opened) opened->release();
}

void Viewer::askCaptureSize(cv::VideoCapture& opened, int index, CaptureSize& asked, cv::Size& own) {
    {
        std::lock_guard guard(lock);
        asked = captureSize;
    }
    // A change of the size meanwhile stays pending: the loop asks again.
    own = DeliveredSize(opened);
    ApplyCaptureSize(opened, index, asked, own);
}

// The capture just put in `capture`, asked for `asked`, first delivered `own`.
void Viewer::useCaptureLocked(const CaptureSize& asked, cv::Size own) {
    const cv::Size size = DeliveredSize(*capture);
    frameWidth = size.width;
    frameHeight = size.height;
    captureAsked = asked;
    captureOwnSize = own;
    if (asked != captureSize) captureSizePending = true;
}

void Viewer::SetCaptureSize(const CaptureSize& size) {
    std::lock_guard guard(lock);
    if (size == captureSize) return;
    captureSize = size;
    captureSizePending = true;
}

void Viewer::applyCaptureSizeIfPending() {
    if (!captureSizePending.exchange(false)) return;
    // A camera being opened now is asked for the size itself; otherwise try at the next pass.
    std::unique_lock cameras(cameraLock, std::try_to_lock);
    if (!cameras.owns_lock()) {
        captureSizePending = true;
        return;
    }
    cv::VideoCapture* camera = nullptr;
    CaptureSize wanted;
    cv::Size own;
    int index = -1;
    {
        std::lock_guard guard(lock);
        if (!capture || captureAsked == captureSize) return;
        camera = capture.get();
        wanted = captureSize;
        own = captureOwnSize;
        index = webcamIndex;
    }
    // `cameraLock` keeps `capture` in place, and only this thread reads it: no need for `lock`
    // while the camera restarts at its new size.
    try {
        ApplyCaptureSize(*camera, index, wanted, own);
    } catch (const std::exception& e) {
        LOG_ERROR("Asking camera {} for {} failed with {}", index, Describe(wanted), e.what());
    }
    std::lock_guard guard(lock);
    const cv::Size size = DeliveredSize(*capture);
    frameWidth = size.width;
    frameHeight = size.height;
    captureAsked = wanted;
    ClampPan();
}

int Viewer::ProbeCameras() {
    std::lock_guard cameras(cameraLock);
    int held = -1;
    {
        std::lock_guard guard(lock);
        if (capture && capture->isOpened()) held = webcamIndex;
    }
    return tavlo::ProbeCameras(opener, held);
}

void Viewer::reopenCamera() {
    // A settings change that is opening a camera right now wins; the next attempt comes later.
    std::unique_lock cameras(cameraLock, std::try_to_lock);
    if (!cameras.owns_lock()) return;
    int index = -1;
    std::unique_ptr<cv::VideoCapture> lost;
    {
        std::lock_guard guard(lock);
        index = webcamIndex;
        if (index < 0) return;
        lost = std::move(capture);
    }
    // The lost capture goes first: a back-end that shares one device between captures of an
    // index would hand the new capture the dead stream.
    if (lost) lost->release();
    lost.reset();
    LOG_TRACE("Opening camera {} again", index);
    std::unique_ptr<cv::VideoCapture> opened;
    try {
        opened = opener(index);
    } catch (const std::exception& e) {
        LOG_ERROR("Opening camera {} again failed with {}", index, e.what());
        return;
    }
    if (!opened || !opened->isOpened()) return;  // tried again later; meanwhile no capture
    CaptureSize asked;
    cv::Size own;
    try {
        askCaptureSize(*opened, index, asked, own);
    } catch (const std::exception& e) {
        LOG_ERROR("Asking camera {} for {} failed with {}", index, Describe(asked), e.what());
        return;  // tried again later
    }
    std::lock_guard guard(lock);
    capture = std::move(opened);
    useCaptureLocked(asked, own);
}

void Viewer::SetTransformations(const Transformations& t) {
    std::lock_guard guard(lock);
    // The key's choice stays until the settings choose other reading colours.
    if (t.reading_colors != transformations.reading_colors) readingColors = t.reading_colors;
    transformations = t;
    prepareAdjustmentsLocked();
}

void Viewer::prepareAdjustmentsLocked() {
    Transformations shown = transformations;
    shown.reading_colors = readingColors;
    adjustments = Adjustments(shown);
}

void Viewer::SetWindow(cv::Rect rect) {
    if (rect.width < 1 || rect.height < 1) {
        LOG_WARN("Window size {}x{} is not positive, using at least one pixel", rect.width, rect.height);
        rect.width = std::max(rect.width, 1);
        rect.height = std::max(rect.height, 1);
    }
    const cv::Size screen = VirtualScreenSize();
    const cv::Rect fitted = FitWindowToScreen(rect, screen);
    if (fitted != rect) {
        LOG_WARN("Window size {}x{} is larger than the screen ({}x{}), using {}x{}", rect.width, rect.height,
                 screen.width, screen.height, fitted.width, fitted.height);
        rect = fitted;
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
    return {webcamIndex,     window,   zoom,         panX,          panY,   frameWidth, frameHeight,
            transformations, dragging, lastPosition, readingColors, frozen, captureSize};
}

void Viewer::ClampPan() {
    panX = ClampToLimit(panX, PanLimit(frameWidth, zoom, window.width));
    panY = ClampToLimit(panY, PanLimit(frameHeight, zoom, window.height));
}

void Viewer::CaptureWebcam() {
    while (true) {
        placeWindowIfPending();
        applyCaptureSizeIfPending();
        if (cameraChanged.exchange(false)) recovery = {};
        int index = -1;
        const Pass pass = showNextFrame(index);
        if (pass == Pass::Ended) return;
        if (pass == Pass::Shown) {
            if (!handleKey(cv::waitKeyEx(10)) || closed()) return;
            continue;
        }
        if (grabFailureLogDue()) LOG_TRACE("Failed to grab next frame");
        // At once, for the camera that failed: during the wait below a settings change may
        // choose another one, which has not failed.
        if (index >= 0) {
            const CameraRecovery::Failure failure = recovery.Failed(CameraRecovery::Clock::now());
            if (failure.first) LOG_WARN("Camera {} sends no picture; opening it again every 2 s until it does", index);
            if (failure.reopen) {
                reopenCamera();
                continue;  // read the camera opened anew at once
            }
        }
        // Frozen, the picture stays and its keys work; the camera is tried again meanwhile, and
        // the "no picture" screen comes once the picture goes live again.
        if (showFrozen()) {
            if (!handleKey(cv::waitKeyEx(kFrozenWithoutCameraMs)) || closed()) return;
            continue;
        }
        showNoPicture();
        if (!waitWithoutPicture()) return;
    }
}

// Once a second while no frame arrives, as the loop's wait without a picture paces it; frozen,
// the loop goes round faster.
bool Viewer::grabFailureLogDue() {
    const auto now = std::chrono::steady_clock::now();
    if (now - lastGrabFailureLog < std::chrono::milliseconds(900)) return false;
    lastGrabFailureLog = now;
    return true;
}

// Closing the window (its close button, Alt+F4, the taskbar) ends the run as Escape does.
bool Viewer::closed() const {
    if (!WindowClosed(windowName)) return false;
    LOG_INFO("The window was closed");
    return true;
}

Viewer::Pass Viewer::showNextFrame(int& index) {
    {
        std::lock_guard guard(lock);
        index = webcamIndex;
        // Grab and retrieve apart: a back-end whose device stopped may still fill the frame
        // buffer with an old picture and report the combined read as a success.
        if (!capture || !capture->grab() || !capture->retrieve(frame)) return Pass::NoFrame;
        if (frame.empty()) return Pass::Ended;
        composeLocked(frozen ? frozenFrame : frame);
    }
    if (recovery.Delivered()) LOG_INFO("Camera {} delivers pictures again", index);
    cv::imshow(windowName, composed);
    recreateWindowIfAsked();
    return Pass::Shown;
}

void Viewer::composeLocked(const cv::Mat& shown) {
    frameWidth = shown.cols;
    frameHeight = shown.rows;
    composed = RenderWindowPicture(shown, View{window.size(), zoom, panX, panY}, adjustments, buffers);
    if (!frozen) return;
    // The label goes on a copy when the picture is the frozen frame itself.
    if (composed.datastart == frozenFrame.datastart) {
        composed.copyTo(labelled);
        composed = labelled;
    }
    DrawFrozenLabel(composed);
}

bool Viewer::showFrozen() {
    {
        std::lock_guard guard(lock);
        if (!frozen) return false;
        composeLocked(frozenFrame);
    }
    cv::imshow(windowName, composed);
    recreateWindowIfAsked();
    return true;
}

void Viewer::showNoPicture() {
    cv::Size size;
    int index = -1;
    {
        std::lock_guard guard(lock);
        size = window.size();
        index = webcamIndex;
    }
    const std::string detail = index < 0 ? "No camera is open."
                                         : fmt::format("Camera {} sends nothing. Trying again.", index);
    if (noPicture.size() != size || detail != noPictureDetail) {
        DrawNoPicture(size, detail, noPicture);
        noPictureDetail = detail;
    }
    cv::imshow(windowName, noPicture);
    recreateWindowIfAsked();
}

// One second between attempts while no frame arrives. The window keeps handling its events
// meanwhile: it repaints, moves with its settings and closes; Escape ends the run, other keys
// wait for a picture.
bool Viewer::waitWithoutPicture() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        const int key = cv::waitKey(static_cast<int>(std::clamp<std::int64_t>(left.count(), 10, 100)));
        if (key == kEscape || closed()) return false;
        placeWindowIfPending();
        if (std::chrono::steady_clock::now() >= end) return true;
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
    } else if (IsKey(key, kReadingColorsKeys)) {
        readingColors = NextReadingColors(readingColors);
        prepareAdjustmentsLocked();
        return true;
    } else if (key == kSpace) {
        // The frame shown is held; pressed again, the picture is live.
        frozen = !frozen && !frame.empty();
        if (frozen)
            frame.copyTo(frozenFrame);
        else
            frozenFrame.release();
        return true;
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
