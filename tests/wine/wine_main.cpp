// main() of every GoogleTest program that runs under Wine.
//
// Once the results are printed the program ends at once, without the process's exit handlers.
// Wine kills a program that is still there about half a second after it told wineserver it was
// going, and the exit handlers of the Unix libraries behind Direct2D (Mesa joins its worker
// threads there) can take longer than that on a loaded machine, or under emulation: a program
// whose tests had all passed was then reported as killed. What the tests check does not depend
// on the exit: the library is loaded and freed by the tests themselves.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "tests/wine/process_threads.h"

namespace {

// Direct3D's command thread (behind Direct2D) ends by itself after its device is released, and
// nothing waits for it. Ending a process, Wine signals every thread it still counts; a thread
// caught on its way out crashes the whole process (status 139 after every test had passed). So
// the program waits until no such thread is left before it ends, at most a few seconds.
bool CommandThreadLeft() {
    for (const DWORD id : ThreadsOfThisProcess()) {
        const HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, id);
        if (thread == nullptr) continue;
        const bool found = ThreadDescription(thread) == "wined3d_cs";
        CloseHandle(thread);
        if (found) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::fflush(nullptr);
    for (const ULONGLONG end = GetTickCount64() + 5000; CommandThreadLeft() && GetTickCount64() < end;) Sleep(10);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(result));
    return result;
}
