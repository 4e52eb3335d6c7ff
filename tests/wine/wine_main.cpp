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

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(result));
    return result;
}
