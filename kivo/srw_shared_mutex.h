#pragma once
// A shared mutex on the system's slim reader/writer lock. Under this toolchain std::shared_mutex
// (libstdc++ on winpthreads) never destroys the pthread rwlock behind it, so every one that was
// used left two semaphores and its memory behind: one per KIVOInit. An SRW lock owns no handle
// and needs no clean-up. Usable with std::shared_lock and std::unique_lock.
#include <windows.h>

class SrwSharedMutex {
public:
    SrwSharedMutex() = default;
    SrwSharedMutex(const SrwSharedMutex&) = delete;
    SrwSharedMutex& operator=(const SrwSharedMutex&) = delete;

    void lock() { AcquireSRWLockExclusive(&srw); }
    bool try_lock() { return TryAcquireSRWLockExclusive(&srw) != 0; }
    void unlock() { ReleaseSRWLockExclusive(&srw); }
    void lock_shared() { AcquireSRWLockShared(&srw); }
    bool try_lock_shared() { return TryAcquireSRWLockShared(&srw) != 0; }
    void unlock_shared() { ReleaseSRWLockShared(&srw); }

private:
    SRWLOCK srw = SRWLOCK_INIT;
};
