#pragma once
// A reader-writer lock on the system's slim reader/writer lock, usable with std::shared_lock and
// std::unique_lock; it owns no handle. std::shared_mutex of this toolchain's thread library lets a
// reader that got the lock through try_lock_shared in beside a writer (the pointer delivery tries
// the windows' lifetime lock rather than wait for it), and its destructor leaves the semaphores of
// the rwlock behind it, two handles for every session.
#include <windows.h>

class SrwMutex {
public:
    SrwMutex() = default;
    SrwMutex(const SrwMutex&) = delete;
    SrwMutex& operator=(const SrwMutex&) = delete;

    void lock() { AcquireSRWLockExclusive(&srw); }
    bool try_lock() { return TryAcquireSRWLockExclusive(&srw) != 0; }
    void unlock() { ReleaseSRWLockExclusive(&srw); }
    void lock_shared() { AcquireSRWLockShared(&srw); }
    bool try_lock_shared() { return TryAcquireSRWLockShared(&srw) != 0; }
    void unlock_shared() { ReleaseSRWLockShared(&srw); }

private:
    SRWLOCK srw = SRWLOCK_INIT;
};
