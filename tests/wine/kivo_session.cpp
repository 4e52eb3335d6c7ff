#include "kivo_session.h"

#include <atomic>

namespace fs = std::filesystem;

void KivoSession::SetUp() {
    static fs::path temp;
    if (temp.empty()) {
        temp = UseOwnTempDirectory(::testing::UnitTest::GetInstance()->current_test_suite()->name());
        kivo().SetupLogging();
    }
    dir = temp;
    const auto files = LogFiles(dir);
    ASSERT_EQ(files.size(), 1u);
    log = files.front();
    ASSERT_TRUE(kivo().KIVOInit());
    running = true;
}

void KivoSession::TearDown() {
    if (running) terminate();
}

void KivoSession::terminate() {
    RunWithDeadline("KIVOTerminate", [] { KivoLibrary::Get().KIVOTerminate(); });
    running = false;
}

std::string KivoSession::writeSettings(const std::string& settings) {
    static std::atomic<int> counter{0};
    const fs::path file = dir / ("settings-" + std::to_string(counter.fetch_add(1)) + ".json");
    WriteFile(file, settings);
    return file.string();
}

namespace {

std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

const std::string kRejected = "Failed to parse config file";

}  // namespace

bool KivoSession::applyUntilLogged(const std::string& settings, const std::string& text) {
    const std::string path = writeSettings(settings);
    const std::string broken = writeSettings("{");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        kivo().KIVOConfigUpdate(path.c_str());
        Sleep(30);
        kivo().KIVOConfigUpdate(broken.c_str());
        if (WaitForText(log, text, 30)) return true;
    }
    return false;
}

void KivoSession::settle() {
    const std::string broken = writeSettings("{");
    const std::size_t before = countOf(logText(), kRejected);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (countOf(logText(), kRejected) == before && std::chrono::steady_clock::now() < deadline) {
        kivo().KIVOConfigUpdate(broken.c_str());
        Sleep(20);
    }
    // The rejected update clears its flag just after logging.
    Sleep(50);
}

bool KivoSession::applyUntil(const std::string& settings, const std::function<bool()>& applied,
                             std::chrono::milliseconds timeout) {
    const std::string path = writeSettings(settings);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        kivo().KIVOConfigUpdate(path.c_str());
        if (WaitUntil(applied, std::chrono::milliseconds(250))) return true;
    }
    return applied();
}

std::string KivoSession::logText() const { return ReadFile(log); }

bool KivoSession::waitForLog(const std::string& text) { return waitForLogCount(text, 1); }

std::size_t KivoSession::logCount(const std::string& text) const { return countOf(logText(), text); }

bool KivoSession::waitForLogCount(const std::string& text, std::size_t count) {
    const std::string broken = writeSettings("{");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (logCount(text) >= count) return true;
        kivo().KIVOConfigUpdate(broken.c_str());
        Sleep(20);
    }
    return false;
}
