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

    HINSTANCE instance;
    RECT rect;

protected:
    HWND hwnd = nullptr;
};
