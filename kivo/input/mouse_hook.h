#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "../threading/logic/task_queue.h"
#include "logic/hook_watch.h"

class InputConsumer {
public:
    virtual void OnMouseEvent(UINT message, const MSLLHOOKSTRUCT& event) = 0;

protected:
    ~InputConsumer() = default;
};

// The pointer position as one 64-bit value, so x and y are always read as the pair the hook
// stored together.
class CursorPosition {
public:
    void Store(LONG x, LONG y) {
        value.store((static_cast<std::uint64_t>(static_cast<std::uint32_t>(x)) << 32) | static_cast<std::uint32_t>(y));
    }
    POINT Load() const {
        const std::uint64_t v = value.load();
        return POINT{static_cast<LONG>(static_cast<std::int32_t>(v >> 32)),
                     static_cast<LONG>(static_cast<std::int32_t>(v))};
    }

private:
    std::atomic<std::uint64_t> value{0};
};

// Watches the mouse with a low-level hook on a thread of its own and delivers every event to
// the registered consumers on its queue's worker, so slow consumers never delay the system's
// mouse input.
class InputManager {
public:
    InputManager() = default;
    InputManager(const InputManager&) = delete;
    InputManager& operator=(const InputManager&) = delete;
    ~InputManager();

    void Start(HINSTANCE instance);
    void Stop();

    void RegisterConsumer(InputConsumer* consumer);
    void UnregisterConsumer(InputConsumer* consumer);

    // Holds deliveries: after this returns no delivery runs until the matching ResumeDispatch.
    // Holds nest, so a consumer registered during a settings update's hold does not end it.
    void PauseDispatch();
    void ResumeDispatch();

    // An event a consumer could not take (its windows were being changed); reported with the
    // events the hook held back when deliveries resume.
    void CountDroppedEvent() { droppedEvents.fetch_add(1); }

    POINT LastCursorPosition() const { return lastCursorPosition.Load(); }
    void SetLastCursorPosition(LONG x, LONG y) { lastCursorPosition.Store(x, y); }

private:
    // The hook thread: installs the hook, pumps its messages, and installs it again when the
    // system took it away (hook_watch.h).
    static void ThreadFunction(InputManager* manager, HINSTANCE instance);
    // The watch's poll: the silence in milliseconds when the hook is to be installed again.
    static std::optional<int64_t> hookSilentAndPointerMoved(hook_watch::HookWatch& watch, const InputManager& manager);
    static LRESULT CALLBACK LowLevelMouseProc(int code, WPARAM message, LPARAM lParam);
    static void dispatchMouseEvent(InputManager* manager, UINT message, MSLLHOOKSTRUCT event);
    void waitForDelivery();

    std::thread hookThread;
    std::atomic<bool> stopRequested{false};
    std::atomic<int32_t> dispatchEnabled{0};
    std::atomic<int32_t> dispatching{0};
    // Guards `holds` and `stopped` together with the changes of `dispatchEnabled` they decide.
    std::mutex holdLock;
    int holds = 0;
    bool stopped = false;
    std::mutex consumersLock;
    std::vector<InputConsumer*> consumers;
    TaskQueue queue;
    CursorPosition lastCursorPosition;
    // Events not delivered while deliveries were held or windows changed.
    std::atomic<uint32_t> droppedEvents{0};
    std::atomic<DWORD> hookThreadId{0};
    // 1 once the hook thread has tried to install its hook, whatever the outcome.
    std::atomic<int32_t> hookSettled{0};
    // GetTickCount64 of the last event the hook saw; written by the hook, read by the hook
    // thread's watch.
    std::atomic<int64_t> lastHookEvent{0};
};
