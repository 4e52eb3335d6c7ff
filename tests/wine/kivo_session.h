#pragma once
// The fixtures of the library's tests: logging into this process's own temporary directory, and
// library sessions (KIVOInit, then KIVOTerminate under a deadline) around each test or around
// each suite.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "desk.h"

// Before each suite, the library's logging (set up once per process). Suites that start and end
// the library themselves use it as it is; the two below start sessions for them.
class KivoSession : public ::testing::Test {
protected:
    static void SetUpTestSuite() { startLogging(); }

    // This process's temporary directory (kivo_library.h's UseOwnTempDirectory), made on the
    // first call and named after the suite that runs then; made before the library is loaded,
    // it can hold what the library is to find there.
    static const std::filesystem::path& ownDirectory();
    // Logging into ownDirectory(), set up on the first call; fails unless it holds one log file.
    static void startLogging();

    // KIVOInit; the session counts as running when it returned true.
    static bool start();
    // KIVOTerminate under a deadline: the test program ends at once if the library hangs.
    static void terminate();

    // The log file and the temporary directory of this program.
    static inline std::filesystem::path log, dir;
    static inline bool running = false;
};

// A session for each test: started before it, ended after it unless the test ended it.
class OneSessionPerTest : public KivoSession {
protected:
    void SetUp() override;
    void TearDown() override;
};

// A session for each suite, with a PointerSurface made after KIVOInit (desk.h): Wine's hook sees
// pointer moves only over a window of a thread that pumps messages.
class OneSessionPerSuite : public KivoSession {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();

    static inline std::unique_ptr<PointerSurface> surface;
};
