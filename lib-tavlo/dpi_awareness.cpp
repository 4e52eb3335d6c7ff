/*
 * Turns scale and display changes into callback calls made on one watcher thread. The constructor
 * prepares the signal source and then starts the thread, which loops over waitForScaleChange and
 * runs the callback under callbackLock when a change is reported. On Windows the signals come from
 * an auto-reset event and from messages to a hidden window; elsewhere a flag guarded by eventLock
 * plays the event's part. The destructor raises stop and joins the thread before the members go
 * away.
 */
#include "dpi_awareness.h"

#include <chrono>

#ifdef _WIN32
#include <windows.h>
#include <shellscalingapi.h>

#include <memory>
#include <type_traits>
#endif

#include "log_macros.h"

namespace tavlo {

#ifdef _WIN32
namespace {

// Wine's shcore has RegisterScaleChangeEvent only as a stub that raises an exception.
bool ScaleChangeEventIsAStub() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

struct WindowDestroyer {
    void operator()(HWND window) const { DestroyWindow(window); }
};
using UniqueWindow = std::unique_ptr<std::remove_pointer_t<HWND>, WindowDestroyer>;

LRESULT CALLBACK DisplayWatchProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DISPLAYCHANGE || message == WM_DPICHANGED) {
        LOG_TRACE("Display changed ({:#x})", message);
        if (auto* changed = reinterpret_cast<bool*>(GetWindowLongPtrW(window, GWLP_USERDATA))) *changed = true;
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// A hidden top-level window hears the display changes that the system sends to every
// top-level window; a scale change comes with one where the scale-change event is missing.
UniqueWindow CreateDisplayWatchWindow(bool* changed) {
    // Static, so the class is registered once per process: a second RegisterClassW under the same
    // name would fail and return 0.
    static const ATOM windowClass = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DisplayWatchProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"TavloDisplayWatch";
        return RegisterClassW(&wc);
    }();
    if (windowClass == 0) return nullptr;
    HWND window = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, L"TavloDisplayWatch", L"", WS_POPUP, 0, 0, 0, 0,
                                  nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    // Messages handled inside CreateWindowExW come before this pointer is stored, so the window
    // procedure finds null for them and sets no flag.
    if (window != nullptr) SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(changed));
    return UniqueWindow(window);
}

}  // namespace
#endif

DpiAwareness::DpiAwareness() {
#ifdef _WIN32
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE);
    // The event is never closed and the registration never withdrawn: both end with the process.
    scaleEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (scaleEvent == nullptr) {
        LOG_ERROR("Failed to create event with {}", static_cast<unsigned long>(GetLastError()));
    } else {
        DWORD_PTR registration = 0;
        const HRESULT hr = ScaleChangeEventIsAStub()
                               ? E_NOTIMPL
                               : RegisterScaleChangeEvent(static_cast<HANDLE>(scaleEvent), &registration);
        if (hr != S_OK)
            LOG_ERROR("Failed to register scale change event with {:x}", static_cast<std::int32_t>(hr));
        else
            cookie = registration;
    }
    // The display-change window keeps the watcher useful when the event is missing.
#endif
    thread = std::thread(&DpiAwareness::WatchScaleChanges, this);
}

DpiAwareness::~DpiAwareness() {
    stop.exchange(1);
#ifndef _WIN32
    { std::lock_guard guard(eventLock); }
    // Taking eventLock once after setting stop means the watcher has either seen stop or is
    // already asleep; otherwise this notify could fall between its check and its sleep, and the
    // join would last until the one-second timeout.
    eventSignal.notify_all();
#endif
    if (thread.joinable()) thread.join();
    SetCallback({});
}

// The callback must not call this itself: it runs with callbackLock held, and the mutex is not
// recursive.
void DpiAwareness::SetCallback(std::function<void()> cb) {
    std::lock_guard guard(callbackLock);
    callback = std::move(cb);
}

void DpiAwareness::NotifyScaleChange() {
#ifdef _WIN32
    if (scaleEvent != nullptr) SetEvent(static_cast<HANDLE>(scaleEvent));
#else
    {
        std::lock_guard guard(eventLock);
        signalled = true;
    }
    eventSignal.notify_all();
#endif
}

bool DpiAwareness::waitForScaleChange() {
#ifdef _WIN32
    HANDLE event = static_cast<HANDLE>(scaleEvent);
    const DWORD count = event != nullptr ? 1 : 0;
    // With the event, result 0 means the event and 1 means messages; without it count is 0 and
    // result 0 means messages, hence the count test. The 1000 ms timeout lets the loop notice
    // stop, since the destructor signals nothing on Windows.
    bool changed = MsgWaitForMultipleObjects(count, &event, FALSE, 1000, QS_ALLINPUT) == WAIT_OBJECT_0 && count == 1;
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    if (displayChanged) {
        displayChanged = false;
        changed = true;
    }
    return changed;
#else
    // Behaves like the auto-reset event: one wait consumes one signal.
    std::unique_lock guard(eventLock);
    eventSignal.wait_for(guard, std::chrono::seconds(1), [this] { return signalled || stop.load() != 0; });
    return std::exchange(signalled, false);
#endif
}

void DpiAwareness::WatchScaleChanges() {
#ifdef _WIN32
    // Created on this thread because Windows delivers a window's messages to its creating thread,
    // and only that thread can destroy it.
    const UniqueWindow displayWatch = CreateDisplayWatchWindow(&displayChanged);
    if (!displayWatch) LOG_ERROR("CreateWindowExW failed with {}", static_cast<unsigned long>(GetLastError()));
#endif
    while (stop.load() == 0) {
        if (!waitForScaleChange()) continue;
        std::lock_guard guard(callbackLock);
        if (callback) callback();
    }
}

}  // namespace tavlo
