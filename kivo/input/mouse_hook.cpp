#include "mouse_hook.h"

#include <algorithm>

#include "../threading/address_wait.h"
#include "../log.h"
#include "../platform/win_handles.h"

namespace {

// A hook procedure gets no user pointer, so it finds its manager here.
std::atomic<InputManager*> activeInputManager{nullptr};
std::atomic<bool> debuggerDetected{false};

// How often the hook thread looks whether its hook still sees the pointer.
constexpr UINT hookWatchPeriodMs = 250;

}  // namespace

InputManager::~InputManager() {
    if (hookThread.joinable()) Stop();
}

void InputManager::Start(HINSTANCE instance) {
    stopRequested.store(false);
    {
        std::lock_guard lock(holdLock);
        stopped = false;
        if (holds == 0) dispatchEnabled.exchange(1);
    }
    activeInputManager.store(this);
    hookSettled.store(0);
    hookThread = std::thread(ThreadFunction, this, instance);
    // Returns with the hook in place (or its failure logged): a caller that moves the pointer
    // right after starting sees the move followed, and hooks installed later are called first.
    while (hookSettled.load() == 0) WaitWhileEqual(hookSettled, int32_t{0});
}

void InputManager::ThreadFunction(InputManager* manager, HINSTANCE instance) {
    // Make sure this thread has a message queue before anyone posts to it.
    MSG msg;
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    manager->hookThreadId.store(GetCurrentThreadId());
    WakeAllWaiters(manager->hookThreadId);

    const auto install = [instance] {
        UniqueHook installed(SetWindowsHookExW(WH_MOUSE_LL, LowLevelMouseProc, instance, 0));
        if (!installed) LOG_ERROR("Failed to init mouse hook: SetWindowsHookEx failed with {}", GetLastError());
        return installed;
    };
    UniqueHook hook = install();
    // The silence of a new hook counts from its installation.
    manager->lastHookEvent.store(static_cast<int64_t>(GetTickCount64()));
    manager->hookSettled.store(1);
    WakeAllWaiters(manager->hookSettled);
    if (!hook) return;
    if (manager->stopRequested.load()) return;
    // The watch over the hook looks a few times a second (a thread timer: no window needed).
    const UINT_PTR watchTimer = SetTimer(nullptr, 0, hookWatchPeriodMs, nullptr);
    if (watchTimer == 0) LOG_WARN("SetTimer failed with {}", GetLastError());
    hook_watch::HookWatch watch;
    while (!debuggerDetected.load()) {
        const BOOL result = GetMessageW(&msg, nullptr, 0, 0);
        if (result == 0) break;
        if (result != -1) {
            if (msg.message == WM_TIMER && msg.hwnd == nullptr && msg.wParam == watchTimer) {
                if (const auto silent = hookSilentAndPointerMoved(watch, *manager)) {
                    LOG_WARN("The mouse hook has seen no event for {} ms while the pointer moved: the system removed "
                             "it, installing it again",
                             *silent);
                    // The old hook first: should the system still call it, two would deliver every move twice.
                    hook.reset();
                    hook = install();
                }
            } else {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
        if (manager->stopRequested.load()) break;
    }
    if (watchTimer != 0) KillTimer(nullptr, watchTimer);
}

std::optional<int64_t> InputManager::hookSilentAndPointerMoved(hook_watch::HookWatch& watch,
                                                               const InputManager& manager) {
    const int64_t now = static_cast<int64_t>(GetTickCount64());
    const int64_t lastEvent = manager.lastHookEvent.load();
    if (!watch.Silent(now, lastEvent)) return std::nullopt;
    POINT cursor{};
    if (!GetCursorPos(&cursor)) return std::nullopt;
    if (!watch.PointerMoved(now, {cursor.x, cursor.y})) return std::nullopt;
    return now - lastEvent;
}

LRESULT CALLBACK InputManager::LowLevelMouseProc(int code, WPARAM message, LPARAM lParam) {
    if (IsDebuggerPresent() && !debuggerDetected.exchange(true)) {
        // A process paused in a debugger must not freeze the system's mouse.
        LOG_INFO("Detected debugger, unhooking mouse hook to prevent lags");
        PostThreadMessageW(GetCurrentThreadId(), WM_USER, 0, 0);
    }
    InputManager* manager = activeInputManager.load();
    if (code == HC_ACTION && manager != nullptr) {
        // Whatever happens to the event, the hook is alive.
        manager->lastHookEvent.store(static_cast<int64_t>(GetTickCount64()));
        if (manager->dispatchEnabled.load() == 1) {
            const MSLLHOOKSTRUCT event = *reinterpret_cast<const MSLLHOOKSTRUCT*>(lParam);
            manager->lastCursorPosition.Store(event.pt.x, event.pt.y);
            manager->queue.Push(dispatchMouseEvent, manager, static_cast<UINT>(message), event);
        } else {
            manager->droppedEvents.fetch_add(1);
        }
    }
    return CallNextHookEx(nullptr, code, message, lParam);
}

void InputManager::dispatchMouseEvent(InputManager* manager, UINT message, MSLLHOOKSTRUCT event) {
    // The mark is set before the gate is read, and PauseDispatch shuts the gate before reading the
    // mark. Either this call sees the gate shut or the pause sees the mark and waits; swapping the
    // steps would let a delivery slip through.
    manager->dispatching.exchange(1);
    struct Done {
        InputManager* m;
        ~Done() {
            // Runs even if a consumer throws, so a waiting pause is still released.
            m->dispatching.exchange(0);
            WakeAllWaiters(m->dispatching);
        }
    } done{manager};
    if (manager->dispatchEnabled.load() == 1) {
        for (InputConsumer* consumer : manager->consumers) consumer->OnMouseEvent(message, event);
    } else {
        manager->droppedEvents.fetch_add(1);
    }
}

void InputManager::waitForDelivery() {
    int32_t current = dispatching.load();
    while (current == 1) {
        WaitWhileEqual(dispatching, current);
        current = dispatching.load();
    }
}

// Must not be called from within OnMouseEvent: it would wait for the delivery it is part of.
void InputManager::PauseDispatch() {
    {
        std::lock_guard lock(holdLock);
        ++holds;
        dispatchEnabled.exchange(0);
    }
    waitForDelivery();
}

void InputManager::ResumeDispatch() {
    {
        std::lock_guard lock(holdLock);
        // Pauses nest: after two, the first resume leaves holds at 1 and returns, and the second
        // reaches 0 and opens the gate.
        if (--holds != 0 || stopped) return;
        dispatchEnabled.exchange(1);
    }
    if (const uint32_t dropped = droppedEvents.exchange(0); dropped != 0) {
        LOG_TRACE("{} mouse events were not delivered while the windows changed", dropped);
    }
}

void InputManager::RegisterConsumer(InputConsumer* consumer) {
    PauseDispatch();
    {
        std::lock_guard lock(consumersLock);
        consumers.push_back(consumer);
    }
    ResumeDispatch();
}

// No delivery is running once the pause returns, so the consumer can be destroyed after this call.
// The pause is what protects the list from dispatchMouseEvent, which reads it without
// consumersLock.
void InputManager::UnregisterConsumer(InputConsumer* consumer) {
    PauseDispatch();
    {
        std::lock_guard lock(consumersLock);
        if (auto it = std::find(consumers.begin(), consumers.end(), consumer); it != consumers.end()) {
            consumers.erase(it);
        }
    }
    ResumeDispatch();
}

void InputManager::Stop() {
    stopRequested.store(true);
    if (hookThread.joinable()) {
        // The hook thread publishes its id once its queue exists; wait for it so the wake-up
        // message cannot be lost.
        DWORD id = hookThreadId.load();
        while (id == 0) {
            WaitWhileEqual(hookThreadId, DWORD{0});
            id = hookThreadId.load();
        }
        PostThreadMessageW(id, WM_USER, 0, 0);
        hookThread.join();
    }
    hookThreadId.store(0);
    InputManager* self = this;
    // Clears the pointer only if it still names this manager, not one started since.
    activeInputManager.compare_exchange_strong(self, nullptr);
    {
        // For good: consumers unregistered later must not turn deliveries back on.
        std::lock_guard lock(holdLock);
        stopped = true;
        dispatchEnabled.exchange(0);
    }
    waitForDelivery();
    // Comes last: the joined hook thread pushes nothing more, and no consumer is being called.
    queue.Stop();
}
