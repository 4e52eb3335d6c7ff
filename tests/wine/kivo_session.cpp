#include "kivo_session.h"

namespace fs = std::filesystem;

void KivoSession::SetUp() {
    if (dir.empty()) {
        dir = UseOwnTempDirectory(::testing::UnitTest::GetInstance()->current_test_suite()->name());
        Kivo().SetupLogging();
    }
    const auto files = LogFiles(dir);
    ASSERT_EQ(files.size(), 1u);
    log = files.front();
    ASSERT_TRUE(Kivo().KIVOInit());
    running = true;
}

void KivoSession::TearDown() {
    if (running) terminate();
}

void KivoSession::terminate() {
    RunWithDeadline("KIVOTerminate", [] { Kivo().KIVOTerminate(); });
    running = false;
}
