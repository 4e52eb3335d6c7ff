#pragma once
// Waiting on an atomic value by its address with the system's WaitOnAddress and
// WakeByAddressAll. std::atomic's own wait has no such primitive under this toolchain and
// falls back to a generic scheme; the system's is what other threads of the process use too.
#include <windows.h>

#include <atomic>

template <typename T>
void WaitWhileEqual(const std::atomic<T>& value, T old) {
    static_assert(sizeof(std::atomic<T>) == sizeof(T) && std::atomic<T>::is_always_lock_free);
    while (value.load() == old) {
        WaitOnAddress(const_cast<std::atomic<T>*>(&value), &old, sizeof(T), INFINITE);
    }
}

// Waits until `value` holds something other than `transient` and returns that; a value that goes
// back to `transient` before it is read is waited out again.
template <typename T>
T WaitUntilNot(const std::atomic<T>& value, T transient) {
    T state = value.load();
    while (state == transient) {
        WaitWhileEqual(value, transient);
        state = value.load();
    }
    return state;
}

template <typename T>
void WakeAllWaiters(std::atomic<T>& value) {
    WakeByAddressAll(&value);
}
