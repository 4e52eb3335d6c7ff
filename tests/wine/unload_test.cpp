// A host that unloads the library without KIVOTerminate: the library's mouse hook and threads
// run in its own code, so it stays loaded until KIVOTerminate, and the host goes on.
#include <windows.h>

#include <gtest/gtest.h>

#include "desk.h"
#include "kivo_library.h"

namespace unload_test {

TEST(Unload, FreeLibraryWithoutTerminateLeavesTheHostRunning) {
    UseOwnTempDirectory("Unload");
    PointerSurface surface;
    HMODULE module = LoadLibraryW(L"kivo.dll");
    ASSERT_NE(module, nullptr);
    const auto init = reinterpret_cast<KIVOBoolFn>(reinterpret_cast<void*>(GetProcAddress(module, "KIVOInit")));
    ASSERT_TRUE(init());
    ASSERT_TRUE(FreeLibrary(module));

    // Every move passes the library's low-level hook before SendInput returns.
    for (LONG x = 500; x < 700; x += 20) MovePointer(x, 400);
    EXPECT_NE(GetModuleHandleW(L"kivo.dll"), nullptr) << "the library was unloaded while its hook ran";

    // Loaded again it is the same library, still running: it stops, and then unloads for good.
    module = LoadLibraryW(L"kivo.dll");
    ASSERT_NE(module, nullptr);
    const auto terminate =
        reinterpret_cast<KIVOVoidFn>(reinterpret_cast<void*>(GetProcAddress(module, "KIVOTerminate")));
    RunWithDeadline("KIVOTerminate", terminate);
    ASSERT_TRUE(FreeLibrary(module));
    EXPECT_EQ(GetModuleHandleW(L"kivo.dll"), nullptr);
    for (LONG x = 700; x < 900; x += 20) MovePointer(x, 400);
}

}  // namespace unload_test
