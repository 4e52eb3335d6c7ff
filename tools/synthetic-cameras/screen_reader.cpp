/*
 * Decodes the code band that a synthetic camera draws into its picture from what the X display
 * shows. Read maps the band's corners from frame to screen pixels, grabs that rectangle once, and
 * lets SyntheticReadCode sample the copy through a callback. Check Open first: Grab hands the
 * display to Xlib as it is.
 */
#include "screen_reader.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <cmath>
#include <ctime>

#include "synthetic_picture.h"

namespace synthetic {

std::uint64_t NowMicros() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::uint64_t>(t.tv_sec) * 1000000u + static_cast<std::uint64_t>(t.tv_nsec) / 1000u;
}

ScreenReader::ScreenReader() : display(XOpenDisplay(nullptr)) {}

ScreenReader::~ScreenReader() {
    if (display != nullptr) XCloseDisplay(display);
}

cv::Mat ScreenReader::Grab(cv::Rect area) {
    // Black from the start, so after a failed XGetImage both band rows read alike and Read returns
    // nullopt.
    cv::Mat pixels(area.size(), CV_8UC3, cv::Scalar::all(0));
    XImage* image = XGetImage(display, DefaultRootWindow(display), area.x, area.y, static_cast<unsigned>(area.width),
                              static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
    if (image == nullptr) return pixels;
    for (int y = 0; y < area.height; ++y)
        for (int x = 0; x < area.width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            pixels.at<cv::Vec3b>(y, x) = cv::Vec3b(p & 0xff, (p >> 8) & 0xff, (p >> 16) & 0xff);
        }
    XDestroyImage(image);
    return pixels;
}

std::optional<Code> ScreenReader::Read(const View& view) {
    const int block = SyntheticBlock(view.frame.width);
    if (block <= 0) return std::nullopt;
    int bandX = 0, bandY = 0;
    SyntheticBandOrigin(view.frame.width, view.frame.height, &bandX, &bandY);
    // Frame point -> screen point: the frame's centre sits at the window's centre.
    auto toScreen = [&](double x, double y) {
        // A 640-wide frame has bandX 64; at zoom 1 in a window at x 100, 1000 wide, that gives 100
        // + 500 + (64 - 320) = 344.
        return cv::Point(static_cast<int>(std::floor(view.window.x + view.window.width / 2 +
                                                     (x - view.frame.width / 2) * view.zoom)),
                         static_cast<int>(std::floor(view.window.y + view.window.height / 2 +
                                                     (y - view.frame.height / 2) * view.zoom)));
    };
    const cv::Point from = toScreen(bandX, bandY);
    const cv::Point to = toScreen(bandX + block * kSyntheticCodeBits, bandY + 2 * block);
    const cv::Rect area(from, to);
    if (area.area() <= 0) return std::nullopt;
    const cv::Mat band = Grab(area);
    struct Context {
        const cv::Mat* band;
        cv::Point origin;
        const decltype(toScreen)* map;
        bool inverse;
    } context{&band, area.tl(), &toScreen, view.inverse};
    // Captures nothing, so it converts to the plain function pointer SyntheticReadCode takes; its
    // state travels through the context.
    auto brightness = [](void* c, int x, int y) {
        const auto* ctx = static_cast<const Context*>(c);
        const cv::Point at = (*ctx->map)(x, y) - ctx->origin;
        if (at.x < 0 || at.y < 0 || at.x >= ctx->band->cols || at.y >= ctx->band->rows) return 128;
        const cv::Vec3b v = ctx->band->at<cv::Vec3b>(at);
        const int grey = (v[0] + v[1] + v[2]) / 3;
        // Without this an inverted band would still pass the complement check, but with every code
        // bit flipped.
        return ctx->inverse ? 255 - grey : grey;
    };
    std::uint64_t code = 0;
    if (!SyntheticReadCode(view.frame.width, view.frame.height, brightness, &context, &code)) return std::nullopt;
    // The 40-bit time wraps after about 12.7 days, so mask NowMicros() alike before subtracting.
    return Code{static_cast<unsigned>(code >> 56), static_cast<unsigned>((code >> 40) & 0xffff),
                code & ((1ull << 40) - 1)};
}

}  // namespace synthetic
