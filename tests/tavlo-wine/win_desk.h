#pragma once
// The camera viewer's window and programs as Windows sees them, for the tests under Wine.
#include <windows.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>

#include "support.h"

#include <opencv2/core.hpp>

namespace tavlo::test {

// The viewer's top-level window ("Tavlo"), or null.
HWND FindViewerWindow();

struct WindowFacts {
    cv::Rect client;          // client area in screen pixels
    bool borderless = false;  // no caption, border or sizing frame: the window is its client area
    bool topmost = false;     // WS_EX_TOPMOST
    bool visible = false;
};
WindowFacts Facts(HWND window);

// Where the viewer's window shows its picture (its client area), if it is there.
std::optional<cv::Rect> ViewerPlacement();

// Screen pixel in BGR order.
cv::Vec3b ScreenPixel(int x, int y);

// Wine always has its display; the X tests ask.
inline bool HaveDisplay() { return true; }

// Brings `window` to the front, waits until it is the foreground window, and presses and
// releases the virtual key `vk` once through the system's input queue.
void PressKey(HWND window, WORD vk);

// The pointer and its buttons through the system's input queue: to (x, y) on the screen, the
// left button down or up, the wheel by `delta` (120 a notch, positive away from the user).
void MovePointer(int x, int y);
void LeftButton(bool down);
void TurnWheel(int delta);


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

// Where a test runs a viewer program: DIR/run is its working directory, DIR/temp its temporary
// folder, and DIR/tavlo.json the settings it reads ("../tavlo.json").
class ProgramPlace {
    TempDir dir;

public:
    ProgramPlace();
    const std::filesystem::path run, temp, settings;
    // The program's log file, as far as it has been written.
    std::string Log() const;
};

// Starts `program` (built beside this test) in `place`.
std::unique_ptr<Program> StartProgram(const char* program, const ProgramPlace& place);

// Presses Escape once in the viewer's window and waits until the program has ended, at most
// `limit`.
bool EndWithEscape(Program& program, std::chrono::milliseconds limit);

// tavlo.exe started in a place of its own with `settings` as its settings file.
struct RunningViewer {
    ProgramPlace place;
    std::unique_ptr<Program> program;
    std::chrono::steady_clock::time_point started;
    explicit RunningViewer(const std::string& settings);
    // Escape, then the exit status (-1: still running after the deadline).
    int End();
};

}  // namespace tavlo::test
