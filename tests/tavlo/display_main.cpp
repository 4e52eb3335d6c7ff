// Runs the window tests on the display that the test fixture started.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    std::ifstream state(TAVLO_DISPLAY_FILE);
    std::string pid;
    std::string display;
    if (state >> pid >> display) ::setenv("DISPLAY", display.c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
