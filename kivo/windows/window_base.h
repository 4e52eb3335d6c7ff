#pragma once
#include <windows.h>

// Common part of host and magnifier windows: the instance, the rectangle and the native window.
class WindowBase {
public:
    WindowBase(HINSTANCE instance, RECT rect) : instance(instance), rect(rect) {}
    WindowBase(const WindowBase&) = delete;
    WindowBase& operator=(const WindowBase&) = delete;
    virtual ~WindowBase() = default;

    virtual void Create() = 0;
    virtual void Destroy();

    HWND Handle() const { return hwnd; }

protected:
    HINSTANCE instance;

    // The window's rectangle, guarded by the derived class's geometry lock
    // (HostWindow::geometryLock, MagnificationWindow::sourceLock): call these holding it, or while
    // the window is being created, before another thread can reach it.
    const RECT& rectUnderLock() const { return rect; }
    void setRectUnderLock(const RECT& r) { rect = r; }

    HWND hwnd = nullptr;

private:
    RECT rect;
};
