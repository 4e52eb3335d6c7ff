#pragma once
// A test fixture that runs one library session per test: logging into this process's own
// temporary directory, KIVOInit before the test and KIVOTerminate (with a deadline) after it,
// settings applied as a host applies them (kivo_library.h).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "desk.h"
#include "kivo_library.h"

class KivoSession : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    static KivoLibrary& kivo() { return KivoLibrary::Get(); }

    static bool apply(const std::string& settings, const std::function<bool()>& applied = nullptr,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        return ApplySettings(settings, applied, timeout);
    }
    static bool applyAndLog(const std::string& settings, const std::string& text) {
        return ApplySettingsAndLog(settings, text);
    }
    static std::string writeSettings(const std::string& settings) { return WriteSettingsFile(settings); }
    static bool waitForLog(const std::string& text, std::size_t count = 1) { return WaitForLog(text, count); }
    static std::size_t logCount(const std::string& text) { return LogCount(text); }
    static std::string logText() { return LibraryConsole::Get().Text(); }

    // Terminates under a deadline; the test program ends at once if the library hangs.
    void terminate();

    // The log file and the temporary directory of this program.
    static inline std::filesystem::path log, dir;
    bool running = false;
};
