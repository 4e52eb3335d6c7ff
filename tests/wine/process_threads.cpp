/*
 * Lists this process's thread IDs and reads a thread's description, giving an empty result where
 * the snapshot or the description cannot be had.
 */
#include "tests/wine/process_threads.h"

#include <tlhelp32.h>

std::vector<DWORD> ThreadsOfThisProcess() {
    std::vector<DWORD> threads;
    // A thread snapshot covers the whole system whatever process ID is passed, hence the owner
    // check in the loop.
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return threads;
    THREADENTRY32 entry{};
    // Thread32First fails unless the size is set beforehand.
    entry.dwSize = sizeof(entry);
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) threads.push_back(entry.th32ThreadID);
    }
    CloseHandle(snapshot);
    return threads;
}

std::string ThreadDescription(HANDLE thread) {
    // Looked up at run time: older systems do not have it.
    using Describe = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    static const auto describe = reinterpret_cast<Describe>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "GetThreadDescription")));
    PWSTR wide = nullptr;
    if (describe == nullptr || FAILED(describe(thread, &wide)) || wide == nullptr) return "";
    // The last byte is kept from the conversion, so the text stays terminated even when a
    // description is too long.
    char narrow[256] = {};
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, narrow, sizeof(narrow) - 1, nullptr, nullptr);
    LocalFree(wide);
    return narrow;
}
