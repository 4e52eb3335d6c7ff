#pragma once
// A test fixture that runs one library session per test: logging into this process's own
// temporary directory, KIVOInit before the test and KIVOTerminate (with a deadline) after it.
#include <gtest/gtest.h>

#include <filesystem>

#include "desk.h"
#include "kivo_library.h"

class KivoSession : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Terminates under a deadline; the test program ends at once if the library hangs.
    void terminate();

    // The log file and the temporary directory of this program.
    static inline std::filesystem::path log, dir;
    bool running = false;
};
