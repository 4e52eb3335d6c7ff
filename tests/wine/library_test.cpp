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
#include "kivo_session.h"
#include "settings_documents.h"

namespace library_test {

namespace fs = std::filesystem;

TEST(Exports, AnswerWithoutAManager) {
    EXPECT_TRUE(Kivo().IsReleaseBuild());
    // Everything that needs a manager does nothing before KIVOInit.
    MAGCOLOREFFECT effect{};
    Kivo().KIVOHello();
    Kivo().KIVOIncreaseMagnification();
    Kivo().KIVODecreaseMagnification();
    Kivo().KIVOSetColorScheme(&effect);
    Kivo().KIVOSwitchMagnificationWindow();
    Kivo().KIVOResizeMagnificationWindows(true);
    Kivo().KIVOSetTrackingRectangle(0, 0, 10, 10, false, "focus");
    Kivo().KIVOConfigUpdate("C:\\nowhere.json");
    Kivo().KIVOSetHighlighterFocus(1, 2, 3, 4);
    Kivo().KIVOSetHighlighterNavigator(1, 2, 3, 4);
    Kivo().KIVOSetHighlighterBrowseMode(1, 2, 3, 4);
    Kivo().KIVOSetHighlighterFocusNavigator(1, 2, 3, 4);
    Kivo().KIVOTerminate();
    // ... and again after KIVOTerminate.
    ASSERT_TRUE(Kivo().KIVOInit());
    Kivo().KIVOTerminate();
    Kivo().KIVOIncreaseMagnification();
    Kivo().KIVOSetColorScheme(&effect);
    Kivo().KIVOConfigUpdate("C:\\nowhere.json");
    Kivo().KIVOTerminate();
    Kivo().KIVOHello();
}

TEST(Logging, OneFileNamedInUtcWithTheFilePattern) {
    // Local time differs from UTC here (see the test's environment), so the name shows UTC.
    const fs::path dir = UseOwnTempDirectory("logging");
    SYSTEMTIME before;
    GetSystemTime(&before);
    Kivo().SetupLogging();
    Kivo().SetupLogging();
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

    // "Logging Setup complete" from logging::Setup, and KIVOHello's greeting, with local time,
    // in the file once an error record has flushed it.
    Kivo().KIVOHello();
    ASSERT_TRUE(Kivo().KIVOInit());
    const fs::path bad = dir / "not-json.json";
    WriteFile(bad, "{ not json");
    Kivo().KIVOConfigUpdate(bad.string().c_str());
    ASSERT_TRUE(WaitForText(files[0], "Failed to parse config file"));
    Kivo().KIVOTerminate();
    const std::string text = ReadFile(files[0]);
    SYSTEMTIME local;
    GetLocalTime(&local);
    EXPECT_TRUE(std::regex_search(
        text,
        std::regex(
            R"(^\[\d{2}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\] \[trace\] Logging Setup complete \*\*\* log\.cpp:\d+@logging::Setup\r\n)")))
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
    ASSERT_TRUE(Kivo().KIVOInit());
    const fs::path bad = log.parent_path() / "broken.json";
    WriteFile(bad, "{ not json");
    Kivo().KIVOConfigUpdate(bad.string().c_str());
    // Read while the process runs: error records are flushed as they are written.
    ASSERT_TRUE(WaitForText(log, "@ConfigManager::CheckForUpdates"));
    const std::string text = ReadFile(log);
    EXPECT_TRUE(std::regex_search(
        text,
        std::regex(
            R"(\[error\] Failed to parse config file: .*config_manager\.cpp:\d+@ConfigManager::CheckForUpdates)")))
        << text;
    Kivo().KIVOTerminate();
}

// The library started and ended by the tests themselves, as often as they need.
class Lifecycle : public KivoSession {};

TEST_F(Lifecycle, InitAndTerminateTwentyTimesLeaveNoThreads) {
    // Wine starts some threads of its own on first use; count after one round.
    ASSERT_TRUE(Kivo().KIVOInit());
    Kivo().KIVOTerminate();
    const std::size_t baseline = ThreadCount();
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(Kivo().KIVOInit());
        EXPECT_GT(ThreadCount(), baseline);
        Kivo().KIVOTerminate();
    }
    EXPECT_EQ(ThreadCount(), baseline);
}

// A host starts and stops the library many times a day: a session must give back every handle
// (each one left the semaphores of a lock behind, two per session).
TEST_F(Lifecycle, InitAndTerminateTwentyTimesLeaveNoHandles) {
    ASSERT_TRUE(Kivo().KIVOInit());
    Kivo().KIVOTerminate();
    const std::size_t baseline = HandleCount();
    ASSERT_GT(baseline, 0u);
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(Kivo().KIVOInit());
        Kivo().KIVOTerminate();
    }
    // A few handles Wine opens on later first uses are no leak; one per session would be.
    EXPECT_LT(HandleCount(), baseline + 10);
}

TEST_F(Lifecycle, InitOverARunningManagerStopsTheOldOne) {
    ASSERT_TRUE(Kivo().KIVOInit());
    const std::size_t oneManager = ThreadCount();
    ASSERT_TRUE(Kivo().KIVOInit());
    EXPECT_EQ(ThreadCount(), oneManager);
    Kivo().KIVOTerminate();
}

class SettingsTest : public OneSessionPerTest {};

TEST_F(SettingsTest, BadPathsAreLoggedAndNothingCrashes) {
    fs::create_directories(dir / "a directory");
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {"", "[warning] Failed to find config file: \r\n"},
        {(dir / "a directory").string(),
         "[warning] Failed to find config file: " + (dir / "a directory").generic_string() + "\r\n"},
        {"C:\\no\\such\\settings.json", "[warning] Failed to find config file: C:/no/such/settings.json\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_TRUE(ApplySettingsFile(c.path));
        EXPECT_NE(LibraryConsole::Get().Text().find(c.message), std::string::npos);
    }
    // No path at all: nothing to update, nothing crashes.
    Kivo().KIVOConfigUpdate(nullptr);
}

TEST_F(SettingsTest, ValidFileMakesHostWindowsAndBadFilesKeepThem) {
    const fs::path good = dir / "good.json";
    WriteFile(good, Settings("none"));
    ASSERT_TRUE(ApplySettingsFile(good.string()));
    EXPECT_EQ(TopLevelWindowsOfClass(L"HostWindow").size(), 1u);

    // Not JSON, JSON without "kivo": logged; the last valid settings stay in force.
    const fs::path notJson = dir / "not.json";
    WriteFile(notJson, "<xml/>");
    ASSERT_TRUE(ApplySettingsFile(notJson.string()));
    EXPECT_NE(LibraryConsole::Get().Text().find("[error] Failed to parse config file: "), std::string::npos);
    const fs::path noKivo = dir / "nokivo.json";
    WriteFile(noKivo, R"({"settings": {}})");
    ASSERT_TRUE(ApplySettingsFile(noKivo.string()));
    EXPECT_NE(LibraryConsole::Get().Text().find(
                  "Failed to apply config: [json.exception.out_of_range.403] key 'kivo' not found"),
              std::string::npos);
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
    ASSERT_TRUE(ApplySettingsFile(file.string()));
    EXPECT_NE(LibraryConsole::Get().Text().find("Failed to apply config: [json.exception.type_error.305] cannot use "
                                                "operator[] with a numeric argument with object"),
              std::string::npos);
}

TEST_F(SettingsTest, PathOutsideAsciiIsRead) {
    // "é" in the system code page.
    const fs::path wide = dir / L"r\u00e9glages.json";
    WriteFile(wide, Settings("none"));
    char narrow[MAX_PATH * 2];
    WideCharToMultiByte(CP_ACP, 0, wide.wstring().c_str(), -1, narrow, sizeof narrow, nullptr, nullptr);
    ASSERT_TRUE(ApplySettingsFile(narrow));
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

    const std::size_t before = LibraryConsole::Get().Text().size();
    Kivo().KIVOConfigUpdate(slow.string().c_str());
    ASSERT_TRUE(WaitForLog("Settings update from " + slow.string() + " started"));
    Kivo().KIVOConfigUpdate(second.string().c_str());
    terminate();
    // Terminate returned only after the first update had finished and logged; the request that
    // waited behind it is not applied to a library that is shutting down. Its worker may have
    // found the first update running and said so before the shutdown began: only that record
    // may name it.
    std::string text;
    std::istringstream lines(LibraryConsole::Get().Text().substr(before));
    for (std::string line; std::getline(lines, line);) {
        if (line.find("will be applied after it") == std::string::npos) text += line + "\n";
    }
    EXPECT_NE(text.find("key 'kivo' not found"), std::string::npos);
    EXPECT_EQ(text.find("second-missing.json"), std::string::npos) << "an update ran during KIVOTerminate:\n" << text;
    ASSERT_TRUE(start());
}

}  // namespace library_test
