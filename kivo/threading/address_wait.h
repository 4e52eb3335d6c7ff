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

template <typename T>
void WakeAllWaiters(std::atomic<T>& value) {
    WakeByAddressAll(&value);
}
