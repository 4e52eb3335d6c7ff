/*
 * Static paths and a running flag carry state between suites, so completed logging setup is not
 * repeated and teardown ends only a session still marked running.
 */
#include "kivo_session.h"

#include "kivo_library.h"

namespace fs = std::filesystem;

const fs::path& KivoSession::ownDirectory() {
    if (dir.empty()) dir = UseOwnTempDirectory(::testing::UnitTest::GetInstance()->current_test_suite()->name());
    return dir;
}

void KivoSession::startLogging() {
    if (log.empty()) {
        ownDirectory();
        Kivo().SetupLogging();
    }
    const auto files = LogFiles(dir);
    // A failed check returns with log still empty, so the next call repeats the setup.
    ASSERT_EQ(files.size(), 1u);
    log = files.front();
}

bool KivoSession::start() {
    running = Kivo().KIVOInit();
    return running;
}

void KivoSession::terminate() {
    RunWithDeadline("KIVOTerminate", [] { Kivo().KIVOTerminate(); });
    running = false;
}

void OneSessionPerTest::SetUp() { ASSERT_TRUE(start()); }

void OneSessionPerTest::TearDown() {
    if (running) terminate();
}

void OneSessionPerSuite::SetUpTestSuite() {
    // A fatal failure in startLogging leaves only that function; the wrapper stops here too.
    ASSERT_NO_FATAL_FAILURE(startLogging());
    ASSERT_TRUE(start());
    surface = std::make_unique<PointerSurface>();
}

void OneSessionPerSuite::TearDownTestSuite() {
    if (running) terminate();
    surface.reset();
}
