#pragma once
// A test fixture that runs one library session per test: logging into this process's own
// temporary directory, KIVOInit before the test and KIVOTerminate (with a deadline) after it,
// settings applied through files as a host does.
#include <gtest/gtest.h>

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

    // Writes the settings to a new file and passes its path to KIVOConfigUpdate, again every
    // 250 ms until `applied` holds. A request that waits behind a running update is replaced by
    // the next one: `applied` must be something that only these settings show, or a later
    // request may replace them before they were ever applied.
    bool applyUntil(const std::string& settings, const std::function<bool()>& applied,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(30000));
    // Passes the settings, again and again (an update is dropped while another runs), until
    // the log holds `text`; records below error level are flushed by a broken settings file.
    bool applyUntilLogged(const std::string& settings, const std::string& text);
    // Returns once no settings update runs: a broken settings file passed after everything
    // else has been read and rejected.
    void settle();
    std::string writeSettings(const std::string& settings);

    // Waits until the log file holds `text`. Only error records are flushed at once, so this
    // makes the library log one (a settings file that does not parse) until the text shows.
    bool waitForLog(const std::string& text);
    // The same, until the log holds `text` at least `count` times.
    bool waitForLogCount(const std::string& text, std::size_t count);
    std::size_t logCount(const std::string& text) const;
    std::string logText() const;

    // Terminates under a deadline; the test program ends at once if the library hangs.
    void terminate();

    std::filesystem::path log, dir;
    bool running = false;
};
