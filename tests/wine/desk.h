#pragma once
// The test's hands and eyes on the desktop: moving the pointer so that low-level hooks see it,
// the library's host windows and the displays as the system shows them, and hooks on the
// library's magnification thread that record what happens to its windows, in order.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

bool operator==(const RECT& a, const RECT& b);
std::ostream& operator<<(std::ostream& out, const RECT& r);
std::ostream& operator<<(std::ostream& out, const POINT& p);
inline bool operator==(const POINT& a, const POINT& b) { return a.x == b.x && a.y == b.y; }
inline bool operator==(const SIZE& a, const SIZE& b) { return a.cx == b.cx && a.cy == b.cy; }

// A plain window over the whole virtual screen, pumped by a thread of its own. Wine passes
// SendInput's pointer moves to low-level hooks only while the pointer is over one of its
// windows; this one makes sure there is always one, whatever the library shows.
// Its thread also holds a low-level hook that passes on only injected moves (SendInput: the
// test's and the library's) to hooks installed before it: made after KIVOInit, the surface keeps
// Wine's own pointer reports (late, from where the pointer was before) from the library.
class PointerSurface {
public:
    PointerSurface();
    ~PointerSurface();
    PointerSurface(const PointerSurface&) = delete;
    PointerSurface& operator=(const PointerSurface&) = delete;

private:
    std::thread thread;
    DWORD threadId = 0;
    HANDLE ready;
};

// Moves the pointer to (x, y) so that low-level hooks see one injected move to that point and
// the system cursor is there (SendInput alone does not move Wine's pointer while a hook is
// installed, and SetCursorPos alone raises only Wine's own reports).
void MovePointer(LONG x, LONG y);
// Only the hook event (an injected move), without moving the system cursor.
void SendPointerMove(LONG x, LONG y);
// Moves the pointer to (x, y) (the system cursor first a pixel aside) and waits until `reached`
// holds. The library holds back the moves made while it changes its windows: move after a
// settings update has ended.
bool MovePointerAndWait(LONG x, LONG y, const std::function<bool()>& reached,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(30000));

// The pixel of `hwnd` at client (x, y), or CLR_INVALID, read by a helper process
// (kivo_pixel_reader.exe beside the test program, started at the first call). Under Wine a read
// of the screen holds the X connection's lock across a round trip; in this process Direct3D's
// thread may be reading the same connection then, and an X error it meets waits for that lock:
// both stop for good. The helper has a connection of its own.
COLORREF WindowPixel(HWND hwnd, int x, int y);

// Polls `condition` until it holds or `timeout` runs out, pumping this thread's messages.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(30000));

struct WindowState {
    HWND hwnd = nullptr;
    RECT rect{};
    LONG_PTR style = 0, exStyle = 0;
    BYTE alpha = 0;
    DWORD layeredFlags = 0;
    std::size_t children = 0;
};
// The library's host windows ("HostWindow" class) of this process, in z-order.
std::vector<WindowState> HostWindows();
// What every host window is besides: never activated, layered, click-through, topmost.
constexpr LONG_PTR kHostWindowExStyle = WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_TOPMOST;
WindowState StateOf(HWND hwnd);
// The zoom factor of the first magnifier control in `host`, as the test stand-in of
// magnification.dll holds it; 0 when there is none.
float FirstMagnifierLevel(HWND host);
// Their rectangles, in the same order.
std::vector<RECT> HostRects();

RECT MonitorRectAt(std::size_t index);
std::vector<RECT> MonitorRects();
// Sets the current display mode again, as a program that changes the display does: Wine reads
// the outputs' places anew and tells every top-level window (WM_DISPLAYCHANGE). False when the
// system refused it.
bool AnnounceDisplayChange();

// Records, in order, every move of a window of class "HostWindow" (WM_WINDOWPOSCHANGED without
// SWP_NOMOVE) and every creation of one, by hooks on the thread that owns the host windows.
// While `onMoveStart` is set it runs on that thread at each WM_WINDOWPOSCHANGING of a host
// window that moves, before the move happens.
class HostWindowRecorder {
public:
    struct Move {
        HWND hwnd;
        POINT origin;
        SIZE size;
    };
    explicit HostWindowRecorder(DWORD threadId);
    ~HostWindowRecorder();
    HostWindowRecorder(const HostWindowRecorder&) = delete;
    HostWindowRecorder& operator=(const HostWindowRecorder&) = delete;

    std::vector<Move> Moves() const;
    std::size_t Creations() const;
    void Clear();
    void SetOnMoveStart(std::function<void(HWND, const WINDOWPOS&)> action);

private:
    HHOOK callHook = nullptr;
    HHOOK cbtHook = nullptr;
};

// The thread that owns the library's host windows (the magnification thread), or 0.
DWORD HostWindowThread();

// Runs `call` on a thread and waits at most `timeout` for it; on time-out the test program
// cannot go on safely and ends at once, with the stacks of its threads as the watchdog prints
// them.
void RunWithDeadline(const std::string& what, const std::function<void()>& call,
                     std::chrono::milliseconds timeout = std::chrono::milliseconds(90000));
