#pragma once
// The camera viewer's window and programs as Windows sees them, for the tests under Wine.
#include <windows.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

namespace tavlo {
class Viewer;
}

namespace tavlo::test {

// The viewer's top-level window ("Tavlo"), or null.
HWND FindViewerWindow();

struct WindowFacts {
    cv::Rect client;  // client area in screen pixels
    bool borderless = false;  // no caption, border or sizing frame: the window is its client area
    bool topmost = false;    // WS_EX_TOPMOST
    bool visible = false;
};
WindowFacts Facts(HWND window);

// Where the viewer's window shows its picture (its client area), if it is there.
std::optional<cv::Rect> ViewerPlacement();

// Screen pixel in BGR order.
cv::Vec3b ScreenPixel(int x, int y);

// Wine always has its display; the X tests ask.
inline bool HaveDisplay() { return true; }

// Brings `window` to the front and presses and releases the virtual key `vk` through the
// system's input queue.
void PressKey(HWND window, WORD vk);

// Runs the viewer's loop here and `script` on a helper thread, then presses Escape until the
// loop returns (a key can be lost while the loop is busy).
void RunWithScript(Viewer& viewer, const std::function<void()>& script);

// Runs a program with `workDir` as its working directory and `temp` as its temporary
// directory; returns once it has started. Wait() returns its exit status.
class Program {
public:
    Program(const std::filesystem::path& exe, const std::filesystem::path& workDir, const std::filesystem::path& temp);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    bool Started() const { return process.hProcess != nullptr; }
    bool Ended() const;
    int Wait();
    // Ends it at once, as the task manager does, and waits until it is gone.
    void Kill();

private:
    PROCESS_INFORMATION process{};
};

// Folder of this test program (the viewer's programs are built beside it).
std::filesystem::path ProgramFolder();

}  // namespace tavlo::test
