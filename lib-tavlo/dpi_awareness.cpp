#include "dpi_awareness.h"

#include <chrono>

#ifdef _WIN32
#include <windows.h>
#include <shellscalingapi.h>
#endif

#include "log_macros.h"

namespace tavlo {

DpiAwareness::DpiAwareness() {
#ifdef _WIN32
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE);
    scaleEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (scaleEvent == nullptr) {
        LOG_ERROR("Failed to create event with {}", static_cast<unsigned long>(GetLastError()));
        return;
    }
    DWORD_PTR registration = 0;
    const HRESULT hr = RegisterScaleChangeEvent(static_cast<HANDLE>(scaleEvent), &registration);
    if (hr != S_OK) {
        LOG_ERROR("Failed to register scale change event with {:x}", static_cast<std::int32_t>(hr));
        return;
    }
    cookie = registration;
#endif
    thread = std::thread(&DpiAwareness::WatchScaleChanges, this);
}

DpiAwareness::~DpiAwareness() {
    stop.exchange(1);
#ifndef _WIN32
    {
        std::lock_guard guard(eventLock);
    }
    eventSignal.notify_all();
#endif
    if (thread.joinable()) thread.join();
    SetCallback({});
}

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
    return WaitForSingleObject(static_cast<HANDLE>(scaleEvent), 1000) == WAIT_OBJECT_0;
#else
    // Behaves like the auto-reset event: one wait consumes one signal.
    std::unique_lock guard(eventLock);
    eventSignal.wait_for(guard, std::chrono::seconds(1), [this] { return signalled || stop.load() != 0; });
    return std::exchange(signalled, false);
#endif
}

void DpiAwareness::WatchScaleChanges() {
    while (stop.load() == 0) {
        if (!waitForScaleChange()) continue;
        std::lock_guard guard(callbackLock);
        if (callback) callback();
    }
}

}  // namespace tavlo
