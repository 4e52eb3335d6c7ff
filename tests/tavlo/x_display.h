#pragma once
// The X display of the Linux window tests: windows, pixels and input through the X tools.
#include <functional>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

namespace tavlo::test {

// Runs a shell command; returns its exit status and standard output.
struct CommandResult {
    int status;
    std::string output;
};
CommandResult Shell(const std::string& command);

// The display window by name, as X sees it.
struct WindowGeometry {
    int x = 0, y = 0, width = 0, height = 0;
    bool found = false;
};
WindowGeometry FindWindow(const std::string& name);
// Where the viewer's window ("Tavlo") shows its picture, if it is there.
std::optional<cv::Rect> ViewerPlacement();
// Screen pixel in BGR order, read with ImageMagick.
cv::Vec3b ScreenPixel(int x, int y);
bool HaveDisplay();

// Presses Escape once in the viewer's window, focused first.
void PressEscape();


}  // namespace tavlo::test
