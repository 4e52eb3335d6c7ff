/*
 * Sets up synthetic cameras as files in one shared folder, and reads the pictures a program shows
 * back from the screen. Plugging a camera in writes its setup file, pulling it out removes that
 * file, and a counter file beside it tells how many frames were delivered. Making or destroying a
 * SyntheticCameras object clears the whole folder, so two objects alive at once would wipe each
 * other's cameras. For the pictures, ReadShownFrame has ScreenArea copy the code band and unpacks
 * the number found in it.
 */
#include "synthetic_cameras.h"

#include <cstring>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "synthetic_picture.h"

namespace tavlo::test {

namespace fs = std::filesystem;

namespace {

// Every test starts with no camera plugged in, whatever an earlier test, or an earlier run that
// was stopped, left behind.
struct NoCameraAtTheStart : ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { SyntheticCameras none; }
};
// Appended during static initialisation, before the tests run; the comma expression only yields a
// value to store. googletest owns the listener and deletes it.
[[maybe_unused]] const bool registered =
    (::testing::UnitTest::GetInstance()->listeners().Append(new NoCameraAtTheStart), true);

}  // namespace

SyntheticCameras::SyntheticCameras() {
    std::vector<wchar_t> value(32768);
    const DWORD n = GetEnvironmentVariableW(L"TAVLO_SYNTHETIC_CAMERAS", value.data(), static_cast<DWORD>(value.size()));
    // Zero means the variable is unset or empty, and a value that does not fit returns the size
    // needed. Either way the folder stays empty, which makes Available() false and the other
    // methods do nothing.
    if (n == 0 || n >= value.size()) return;
    // A Linux path: Wine shows the Linux file system as drive Z:.
    folder = fs::path(L"Z:" + std::wstring(value.data(), n));
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder);
}

SyntheticCameras::~SyntheticCameras() {
    std::error_code ec;
    if (Available()) fs::remove_all(folder, ec);
}

void SyntheticCameras::Plug(int index, const std::string& setup) {
    if (!Available()) return;
    // Whole or not at all: the cameras read their file at any moment.
    const fs::path file = folder / ("video" + std::to_string(index));
    const fs::path next = folder / (".video" + std::to_string(index) + ".new");
    // The unnamed stream closes at the end of this statement, so the text is written out before
    // the move.
    std::ofstream(next, std::ios::binary | std::ios::trunc) << setup;
    MoveFileExW(next.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING);
}

void SyntheticCameras::Unplug(int index) {
    std::error_code ec;
    if (Available()) fs::remove(folder / ("video" + std::to_string(index)), ec);
}

unsigned long SyntheticCameras::Delivered(int index) const {
    if (!Available()) return 0;
    std::ifstream in(folder / ("video" + std::to_string(index) + ".delivered"));
    unsigned long n = 0;
    in >> n;
    // Stays 0 when the counter file is absent or holds no number.
    return n;
}

cv::Vec3b CameraColour(int index) {
    const uint8_t* c = kSyntheticColours[index % 8];
    return {c[0], c[1], c[2]};
}

cv::Mat ScreenArea(cv::Rect area) {
    cv::Mat pixels(area.height, area.width, CV_8UC4, cv::Scalar::all(0));
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = area.width;
    info.bmiHeader.biHeight = -area.height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap != nullptr) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        BitBlt(memory, 0, 0, area.width, area.height, screen, area.x, area.y, SRCCOPY);
        // GDI may batch its drawing; the copy must be finished before the bitmap's memory is read
        // directly.
        GdiFlush();
        // At 32 bits a pixel the bitmap's rows have no padding, so one copy fits the matrix.
        std::memcpy(pixels.data, bits, pixels.total() * 4);
        SelectObject(memory, old);
        DeleteObject(bitmap);
    }
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    cv::Mat bgr;
    cv::cvtColor(pixels, bgr, cv::COLOR_BGRA2BGR);
    return bgr;
}

std::optional<ShownFrame> ReadShownFrame(cv::Point origin, cv::Size frame, bool inverse) {
    const int block = SyntheticBlock(frame.width);
    int x = 0, y = 0;
    SyntheticBandOrigin(frame.width, frame.height, &x, &y);
    const cv::Mat band = ScreenArea({origin.x + x, origin.y + y, block * kSyntheticCodeBits, 2 * block});
    struct Context {
        const cv::Mat* band;
        int x, y;
        bool inverse;
    } context{&band, x, y, inverse};
    auto brightness = [](void* c, int px, int py) {
        const auto* ctx = static_cast<const Context*>(c);
        // The reader asks in frame coordinates, while the band's own pixels start at 0, 0.
        const cv::Vec3b v = ctx->band->at<cv::Vec3b>(py - ctx->y, px - ctx->x);
        const int grey = (v[0] + v[1] + v[2]) / 3;
        return ctx->inverse ? 255 - grey : grey;
    };
    uint64_t code = 0;
    if (!SyntheticReadCode(frame.width, frame.height, brightness, &context, &code)) return std::nullopt;
    // From the top: 8 bits camera, 16 bits frame, 40 bits time. 0x0200050000000064 gives camera 2,
    // frame 5, micros 100. The frame number wraps to 0 after 65535.
    return ShownFrame{static_cast<int>(code >> 56), static_cast<unsigned>((code >> 40) & 0xffff),
                      code & ((1ull << 40) - 1)};
}

}  // namespace tavlo::test
