#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace tavlo {

// Makes the process per-monitor DPI aware and calls a callback, on its own thread, when the
// display scale changes. On Windows the system signals the change through the scale-change
// event, and a hidden window of the watcher thread takes display changes (WM_DISPLAYCHANGE,
// WM_DPICHANGED) as one too, for systems without that event (Wine). Elsewhere the window
// toolkit gives no such notification, so only NotifyScaleChange() signals it.
class DpiAwareness {
public:
    DpiAwareness();
    ~DpiAwareness();
    DpiAwareness(const DpiAwareness&) = delete;
    DpiAwareness& operator=(const DpiAwareness&) = delete;

    // Calls run under the same lock, so once this returns with an empty callback no call of
    // the old one is running or will run.
    void SetCallback(std::function<void()> cb);

    void NotifyScaleChange();

    bool Watching() const { return thread.joinable(); }

private:
    void WatchScaleChanges();
    bool waitForScaleChange();

    std::atomic<int> stop{0};
    std::thread thread;
#ifdef _WIN32
    void* scaleEvent = nullptr;
    std::uintptr_t cookie = 0;
    bool displayChanged = false;  // set by the watcher thread's own display-change window
#else
    std::mutex eventLock;
    std::condition_variable eventSignal;
    bool signalled = false;
#endif
    std::mutex callbackLock;
    std::function<void()> callback;
};

}  // namespace tavlo
