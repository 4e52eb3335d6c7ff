// The library as a host uses it: loaded with LoadLibrary, driven through its exports, observed
// through its log file and the windows it makes. Each suite runs in a process of its own.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "kivo_library.h"

namespace fs = std::filesystem;

namespace {

KivoLibrary& kivo() { return KivoLibrary::Get(); }

// Sets up logging into a temporary directory of this process's own; returns the log file.
fs::path setUpLogging(const std::string& name) {
    static fs::path dir;
    if (dir.empty()) {
        dir = UseOwnTempDirectory(name);
        kivo().SetupLogging();
    }
    auto files = LogFiles(dir);
    return files.empty() ? fs::path() : files.front();
}

// Only error records are flushed at once. To read the records before them while the process
// runs, make the library log an error: a settings file that does not parse. A settings update
// that is still running drops a new one, so both the update under test (`request`, when given)
// and the flush are asked for again until the text shows.
bool waitForLogText(const fs::path& log, const std::string& text, const char* request = nullptr) {
    const fs::path broken = log.parent_path() / "flush.json";
    WriteFile(broken, "{");
    for (int i = 0; i < 250; ++i) {
        if (ReadFile(log).find(text) != std::string::npos) return true;
        if (request != nullptr) {
            kivo().KIVOConfigUpdate(request);
            Sleep(10);
        }
        kivo().KIVOConfigUpdate(broken.string().c_str());
        Sleep(20);
    }
    return false;
}

}  // namespace

TEST(Exports, AnswerWithoutAManager) {
    EXPECT_TRUE(kivo().IsReleaseBuild());
    // Everything that needs a manager does nothing before KIVOInit.
    MAGCOLOREFFECT effect{};
    kivo().KIVOHello();
    kivo().KIVOIncreaseMagnification();
    kivo().KIVODecreaseMagnification();
    kivo().KIVOSetColorScheme(&effect);
    kivo().KIVOSwitchMagnificationWindow();
    kivo().KIVOResizeMagnificationWindows(true);
    kivo().KIVOSetTrackingRectangle(0, 0, 10, 10, false, "focus");
    kivo().KIVOConfigUpdate("C:\\nowhere.json");
    kivo().KIVOSetHighlighterFocus(1, 2, 3, 4);
    kivo().KIVOSetHighlighterNavigator(1, 2, 3, 4);
    kivo().KIVOSetHighlighterBrowseMode(1, 2, 3, 4);
    kivo().KIVOSetHighlighterFocusNavigator(1, 2, 3, 4);
    kivo().KIVOTerminate();
    // ... and again after KIVOTerminate.
    ASSERT_TRUE(kivo().KIVOInit());
    kivo().KIVOTerminate();
    kivo().KIVOIncreaseMagnification();
    kivo().KIVOSetColorScheme(&effect);
    kivo().KIVOConfigUpdate("C:\\nowhere.json");
    kivo().KIVOTerminate();
    kivo().KIVOHello();
}

TEST(Logging, OneFileNamedInUtcWithTheFilePattern) {
    // Local time differs from UTC here (see the test's environment), so the name shows UTC.
    const fs::path dir = UseOwnTempDirectory("logging");
    SYSTEMTIME before;
    GetSystemTime(&before);
    kivo().SetupLogging();
    kivo().SetupLogging();
    const auto files = LogFiles(dir);
    ASSERT_EQ(files.size(), 1u);

    const std::string name = files[0].filename().string();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(name, m, std::regex(R"(kivo_(\d{4})-(\d{2})-(\d{2})T(\d{2})-(\d{2})-(\d{2})\.log)")))
        << name;
    EXPECT_EQ(std::stoi(m[1]), before.wYear);
    EXPECT_EQ(std::stoi(m[2]), before.wMonth);
    EXPECT_EQ(std::stoi(m[3]), before.wDay);
    EXPECT_EQ(std::stoi(m[4]), before.wHour);

    // "Logging Setup complete" from logging::Setup, and KIVOHello's greeting, with local time.
    kivo().KIVOHello();
    ASSERT_TRUE(kivo().KIVOInit());
    ASSERT_TRUE(waitForLogText(files[0], "Hello From KIVOManager!"));
    kivo().KIVOTerminate();
    const std::string text = ReadFile(files[0]);
    SYSTEMTIME local;
    GetLocalTime(&local);
    EXPECT_TRUE(std::regex_search(
        text, std::regex(R"(^\[\d{2}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\] \[trace\] Logging Setup complete \*\*\* log\.cpp:\d+@logging::Setup\r\n)")))
        << text;
    EXPECT_NE(text.find(fmt::format(" {:02}:", local.wHour)), std::string::npos) << "times inside are local";
    EXPECT_TRUE(std::regex_search(
        text, std::regex(R"(\[trace\] Hello From KIVOManager! \*\*\* kivo_manager\.cpp:\d+@KIVOManager::Hello\r\n)")))
        << text;
}

TEST(Logging, ErrorRecordsReachTheFileAtOnce) {
    // Logging was set up by the test before, in this process's own temporary directory.
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const auto files = LogFiles(temp);
    ASSERT_EQ(files.size(), 1u);
    const fs::path log = files[0];
    ASSERT_TRUE(kivo().KIVOInit());
    const fs::path bad = log.parent_path() / "broken.json";
    WriteFile(bad, "{ not json");
    kivo().KIVOConfigUpdate(bad.string().c_str());
    // Read while the process runs: error records are flushed as they are written.
    ASSERT_TRUE(WaitForText(log, "@ConfigManager::CheckForUpdates"));
    const std::string text = ReadFile(log);
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(\[error\] Failed to parse config file: .*config_manager\.cpp:\d+@ConfigManager::CheckForUpdates)")))
        << text;
    kivo().KIVOTerminate();
}

TEST(Lifecycle, InitAndTerminateTwentyTimesLeaveNoThreads) {
    setUpLogging("lifecycle");
    // Wine starts some threads of its own on first use; count after one round.
    ASSERT_TRUE(kivo().KIVOInit());
    kivo().KIVOTerminate();
    const std::size_t baseline = ThreadCount();
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(kivo().KIVOInit());
        EXPECT_GT(ThreadCount(), baseline);
        kivo().KIVOTerminate();
    }
    EXPECT_EQ(ThreadCount(), baseline);
}

// A host starts and stops the library many times a day: a session must give back every handle
// (each one left the semaphores of a lock behind, two per session).
TEST(Lifecycle, InitAndTerminateTwentyTimesLeaveNoHandles) {
    setUpLogging("lifecycle");
    ASSERT_TRUE(kivo().KIVOInit());
    kivo().KIVOTerminate();
    const std::size_t baseline = HandleCount();
    ASSERT_GT(baseline, 0u);
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(kivo().KIVOInit());
        kivo().KIVOTerminate();
    }
    // A few handles Wine opens on later first uses are no leak; one per session would be.
    EXPECT_LT(HandleCount(), baseline + 10);
}

TEST(Lifecycle, InitOverARunningManagerStopsTheOldOne) {
    setUpLogging("lifecycle");
    ASSERT_TRUE(kivo().KIVOInit());
    const std::size_t oneManager = ThreadCount();
    ASSERT_TRUE(kivo().KIVOInit());
    EXPECT_EQ(ThreadCount(), oneManager);
    kivo().KIVOTerminate();
}

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        log = setUpLogging("settings");
        dir = log.parent_path();
        ASSERT_TRUE(kivo().KIVOInit());
    }
    void TearDown() override { kivo().KIVOTerminate(); }

    // Applies a settings file and waits for the update to finish.
    void update(const std::string& path) {
        kivo().KIVOConfigUpdate(path.c_str());
        kivo().KIVOTerminate();  // returns after a running update
        ASSERT_TRUE(kivo().KIVOInit());
    }

    fs::path log, dir;
};

TEST_F(SettingsTest, BadPathsAreLoggedAndNothingCrashes) {
    fs::create_directories(dir / "a directory");
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {"", "Failed to find config file:  *** "},
        {(dir / "a directory").string(), "Failed to find config file: " + (dir / "a directory").generic_string()},
        {"C:\\no\\such\\settings.json", "Failed to find config file: C:/no/such/settings.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_TRUE(waitForLogText(log, c.message, c.path.c_str()));
    }
    kivo().KIVOConfigUpdate(nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

TEST_F(SettingsTest, ValidFileMakesHostWindowsAndBadFilesKeepThem) {
    const fs::path good = dir / "good.json";
    WriteFile(good, Settings("none"));
    update(good.string());
    // The manager was replaced by update(): apply again to this one and wait for the window.
    kivo().KIVOConfigUpdate(good.string().c_str());
    for (int i = 0; i < 500 && TopLevelWindowsOfClass(L"HostWindow").empty(); ++i) Sleep(10);
    EXPECT_EQ(TopLevelWindowsOfClass(L"HostWindow").size(), 1u);

    // Not JSON, JSON without "kivo": logged; the last valid settings stay in force.
    const fs::path notJson = dir / "not.json";
    WriteFile(notJson, "<xml/>");
    kivo().KIVOConfigUpdate(notJson.string().c_str());
    ASSERT_TRUE(WaitForText(log, "Failed to parse config file: "));
    const fs::path noKivo = dir / "nokivo.json";
    WriteFile(noKivo, R"({"settings": {}})");
    // Sent at once: a request that comes while the previous one still runs is applied after it.
    kivo().KIVOConfigUpdate(noKivo.string().c_str());
    ASSERT_TRUE(WaitForText(log, "Failed to apply config: [json.exception.out_of_range.403] key 'kivo' not found"));
    EXPECT_EQ(TopLevelWindowsOfClass(L"HostWindow").size(), 1u);
}

TEST_F(SettingsTest, WindowsThatAreNotAnArrayAreATypeError) {
    const fs::path file = dir / "windows-object.json";
    auto settings = Settings("none");
    const std::string array = "\"windows\": [";
    const auto at = settings.find(array);
    ASSERT_NE(at, std::string::npos);
    // One member, keyed by name: one host window is wanted, but there is no entry 0.
    settings.replace(at, array.size(), "\"windows\": {\"first\": ");
    settings.replace(settings.find("}]", at), 2, "}}");
    WriteFile(file, settings);
    EXPECT_TRUE(waitForLogText(log, "Failed to apply config: [json.exception.type_error.305] cannot use operator[] with a "
                                    "numeric argument with object",
                               file.string().c_str()));
}

TEST_F(SettingsTest, PathOutsideAsciiIsRead) {
    // "é" in the system code page.
    const fs::path wide = dir / L"r\u00e9glages.json";
    WriteFile(wide, Settings("none"));
    char narrow[MAX_PATH * 2];
    WideCharToMultiByte(CP_ACP, 0, wide.wstring().c_str(), -1, narrow, sizeof narrow, nullptr, nullptr);
    kivo().KIVOConfigUpdate(narrow);
    for (int i = 0; i < 300 && TopLevelWindowsOfClass(L"HostWindow").empty(); ++i) Sleep(10);
    EXPECT_EQ(TopLevelWindowsOfClass(L"HostWindow").size(), 1u);
}

TEST_F(SettingsTest, TerminateWaitsForTheRunningUpdateAndDropsTheOneWaiting) {
    // A large file without "kivo" keeps the first update busy for a while.
    std::string big = R"({"padding": [)";
    for (int i = 0; i < 400000; ++i) big += "12345678,";
    big += "0]}";
    const fs::path slow = dir / "slow.json";
    WriteFile(slow, big);
    const fs::path second = dir / "second-missing.json";

    kivo().KIVOConfigUpdate(slow.string().c_str());
    Sleep(50);
    kivo().KIVOConfigUpdate(second.string().c_str());
    kivo().KIVOTerminate();
    // Terminate returned only after the first update had finished and logged; the request that
    // waited behind it is not applied to a library that is shutting down. Its worker may have
    // found the first update running and said so before the shutdown began: only that record
    // may name it.
    std::string text;
    std::istringstream lines(ReadFile(log));
    for (std::string line; std::getline(lines, line);) {
        if (line.find("will be applied after it") == std::string::npos) text += line + "\n";
    }
    EXPECT_NE(text.find("key 'kivo' not found"), std::string::npos);
    EXPECT_EQ(text.find("second-missing.json"), std::string::npos) << "an update ran during KIVOTerminate:\n" << text;
    ASSERT_TRUE(kivo().KIVOInit());
}
