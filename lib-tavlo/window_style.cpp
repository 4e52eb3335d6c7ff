#include "window_style.h"

#include <opencv2/highgui.hpp>

#ifdef _WIN32

#include <windows.h>

#include <opencv2/highgui/highgui_c.h>

namespace tavlo {

cv::Size VirtualScreenSize() { return {GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)}; }

// On Windows the toolkit's full-screen and topmost properties already do it.
bool MakeFramelessTopmost(const std::string&, const std::function<void()>&, std::chrono::milliseconds) { return true; }

void PlaceWindow(const std::string& name, cv::Rect rect) {
    cv::moveWindow(name, rect.x, rect.y);
    cv::resizeWindow(name, rect.width, rect.height);
    // The toolkit's frame snaps any window that comes within 15 pixels of a screen edge to that
    // edge while it is being moved, so a window set a few pixels from an edge lands on it. Set
    // the position again without that step (no WM_WINDOWPOSCHANGING).
    const HWND frame = GetAncestor(static_cast<HWND>(cvGetWindowHandle(name.c_str())), GA_ROOT);
    if (frame == nullptr) return;
    RECT outer{};
    POINT client{0, 0};
    if (!GetWindowRect(frame, &outer) || !ClientToScreen(frame, &client)) return;
    const int x = rect.x - (client.x - outer.left), y = rect.y - (client.y - outer.top);
    if (x == outer.left && y == outer.top) return;
    SetWindowPos(frame, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOSENDCHANGING);
}

}  // namespace tavlo

#else

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <unistd.h>

#include <memory>
#include <thread>
#include <vector>

namespace tavlo {

namespace {

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};

bool OwnedByThisProcess(Display* display, Window window) {
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
    if (pidAtom == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool own = false;
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success &&
        data != nullptr) {
        own = format == 32 && count == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == ::getpid();
    }
    if (data != nullptr) XFree(data);
    return own;
}

bool Mapped(Display* display, Window window) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

// This process's mapped windows called `name`: top-level windows, and one level below them
// for window managers that reparent.
void FindOwnMapped(Display* display, Window parent, const std::string& name, std::vector<Window>& found,
                   int depth = 2) {
    Window root = 0;
    Window parentOut = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, parent, &root, &parentOut, &children, &count) == 0) return;
    for (unsigned int i = 0; i < count; ++i) {
        char* windowName = nullptr;
        if (XFetchName(display, children[i], &windowName) != 0 && windowName != nullptr) {
            if (name == windowName && OwnedByThisProcess(display, children[i]) && Mapped(display, children[i]))
                found.push_back(children[i]);
            XFree(windowName);
        }
        if (depth > 1) FindOwnMapped(display, children[i], name, found, depth - 1);
    }
    if (children != nullptr) XFree(children);
}

void Style(Display* display, Window window) {
    // Motif hints: flags = decorations, decorations = none.
    long motif[5] = {2, 0, 0, 0, 0};
    const Atom motifAtom = XInternAtom(display, "_MOTIF_WM_HINTS", False);
    XChangeProperty(display, window, motifAtom, motifAtom, 32, PropModeReplace, reinterpret_cast<unsigned char*>(motif),
                    5);

    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom above = XInternAtom(display, "_NET_WM_STATE_ABOVE", False);
    long states[1] = {static_cast<long>(above)};
    XChangeProperty(display, window, state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(states), 1);

    // A running window manager changes the state of a mapped window on request only.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = state;
    event.xclient.format = 32;
    event.xclient.data.l[0] = 1;  // add
    event.xclient.data.l[1] = static_cast<long>(above);
    event.xclient.data.l[3] = 1;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XRaiseWindow(display, window);
}

}  // namespace

bool MakeFramelessTopmost(const std::string& name, const std::function<void()>& pump, std::chrono::milliseconds limit) {
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (!display) return false;
    const auto end = std::chrono::steady_clock::now() + limit;
    std::vector<Window> found;
    while (true) {
        pump();
        found.clear();
        FindOwnMapped(display.get(), DefaultRootWindow(display.get()), name, found);
        if (!found.empty() || std::chrono::steady_clock::now() >= end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (Window w : found) Style(display.get(), w);
    XFlush(display.get());
    return !found.empty();
}

void PlaceWindow(const std::string& name, cv::Rect rect) {
    cv::moveWindow(name, rect.x, rect.y);
    cv::resizeWindow(name, rect.width, rect.height);
}

cv::Size VirtualScreenSize() {
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (!display) return {};
    // Xinerama and RandR place every monitor inside the one X screen.
    return {DisplayWidth(display.get(), DefaultScreen(display.get())),
            DisplayHeight(display.get(), DefaultScreen(display.get()))};
}

}  // namespace tavlo

#endif

namespace tavlo {

bool WindowClosed(const std::string& name) {
    // The toolkit forgets a window once its native window is destroyed.
    return cv::getWindowProperty(name, cv::WND_PROP_VISIBLE) < 1.0;
}

}  // namespace tavlo
