// tavlo.exe itself under Wine, started like a user would, from a working directory whose
// parent holds the settings. No camera is plugged in here (camera_test.cpp has them).
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>

#include "support.h"
#include "win_desk.h"

namespace tavlo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::Facts;
using test::FindViewerWindow;
using test::WaitFor;

using test::kDeadline;

// The settings start with a maximum camera index of 3, so the -1 awaited later can only come from
// the program's own rewrite of the file.
TEST(WineProgramTest, StartsBorderlessAndTopmostAtTheSettingsRectangleAndFollowsTheFile) {
    test::ProgramPlace place;
    auto doc = nlohmann::json::parse(test::SettingsText(0, 3, {100, 80, 640, 360}));
    // A key the test adds itself, holding an array and a non-ASCII letter. It is compared as a
    // parsed value after the rewrite, so the spacing or escaping of the text may change but not
    // what it holds.
    doc["zz-kept"] = nlohmann::json::parse(R"([1, "\u00fc"])");
    test::WriteFile(place.settings, doc.dump());
    const auto program = test::StartProgram("tavlo.exe", place);
    test::Program& tavlo = *program;
    ASSERT_TRUE(tavlo.Started());

    const cv::Rect first{100, 80, 640, 360};
    EXPECT_TRUE(WaitFor([&] { return Facts(FindViewerWindow()).client == first; }, kDeadline));
    const test::WindowFacts facts = Facts(FindViewerWindow());
    EXPECT_TRUE(facts.borderless);
    EXPECT_TRUE(facts.topmost);
    EXPECT_TRUE(facts.visible);

    // The probe finds no camera: -1 is recorded, everything else kept.
    EXPECT_TRUE(WaitFor(
        [&] {
            // accept() goes first because parse() throws on anything that is not JSON. An empty or
            // half-written text then counts as "not yet", and the polling goes on.
            const auto text = test::ReadFile(place.settings);
            return nlohmann::json::accept(text) && nlohmann::json::parse(text)["max-webcam-index"] == -1;
        },
        kDeadline));
    const auto rewritten = nlohmann::json::parse(test::ReadFile(place.settings));
    EXPECT_EQ(rewritten["zz-kept"], doc["zz-kept"]);
    EXPECT_NE(test::ReadFile(place.settings).find("\r\n"), std::string::npos);  // text mode

    // The watcher moves and resizes the window while it runs.
    const cv::Rect second{300, 200, 320, 240};
    // Position and size both differ from the first rectangle, so a match needs the window to be
    // moved and resized. The maximum index stays at the -1 that the probe recorded.
    test::SaveAtomically(place.settings, test::SettingsText(0, -1, second), 2s);
    EXPECT_TRUE(WaitFor([&] { return Facts(FindViewerWindow()).client == second; }, kDeadline));
    EXPECT_TRUE(Facts(FindViewerWindow()).borderless);
    EXPECT_TRUE(Facts(FindViewerWindow()).topmost);

    EXPECT_TRUE(test::EndWithEscape(tavlo, kDeadline));
    EXPECT_EQ(tavlo.Wait(), 0);
    // Read after the program has ended, when no more records can be added.
    const std::string log = place.Log();
    // These patterns stop at the colon after the source file's name, so whatever follows it in the
    // record may change without breaking the test.
    EXPECT_NE(log.find("] [error] Could not open video capture *** tavlo.cpp:"), std::string::npos) << log;
    EXPECT_NE(log.find("] [trace] Failed to grab next frame *** tavlo.cpp:"), std::string::npos) << log;
    EXPECT_NE(log.find("] [trace] Detected file change, reloading.. *** config.cpp:"), std::string::npos) << log;
    EXPECT_NE(log.find("\r\n"), std::string::npos);
}

// Each case prepares a settings path, runs the program to its end, then checks the status, the
// logged messages and that a settings file still has its old text.
TEST(WineProgramTest, StartUpFailuresEndWithStatusOne) {
    const std::string noFile = "[error] Failed to read config with Failed to open config file at ../tavlo.json";
    const std::string emptyInput = "[error] Failed to parse json with [json.exception.parse_error.101]";
    struct Case {
        const char* name;
        std::string settings;
        std::vector<std::string> messages;
        std::function<HANDLE(const fs::path&)> setup;  // returns a handle held during the run
    };
    // An empty `settings` means that the loop writes no file. Where the file cannot be opened, two
    // errors are expected: the failed opening, then the parse error that empty input gives.
    const Case cases[] = {
        {"no max-webcam-index",
         R"({"webcam-index": 0, "transformations": {}, "window": {}})",
         {"[error] Failed to parse json with [json.exception.out_of_range.403] key 'max-webcam-index' not found"}},
        {"not JSON", "{\"webcam-index\": ", {emptyInput}},
        {"no file", "", {noFile, emptyInput}},
        {"a directory",
         "",
         {noFile, emptyInput},
         [](const fs::path& settings) {
             // The path exists but cannot be opened as a file. The null handle tells the loop that
             // there is nothing to close.
             fs::create_directory(settings);
             return HANDLE{};
         }},
        // Another program holds the file open without sharing it.
        {"unreadable",
         "",
         {noFile, emptyInput},
         [](const fs::path& settings) {
             // "{}" is valid JSON, so the expected parse error cannot come from this text, only
             // from the program failing to read it. Share mode 0 refuses every other opening while
             // the handle lives.
             test::WriteFile(settings, "{}");
             return CreateFileW(settings.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
         }},
    };
    for (const Case& c : cases) {
        test::ProgramPlace place;
        if (!c.settings.empty()) test::WriteFile(place.settings, c.settings);
        const HANDLE held = c.setup ? c.setup(place.settings) : nullptr;
        const int status = test::StartProgram("tavlo.exe", place)->Wait();
        // Closed only after the program has ended, so the lock covers its whole run, and before
        // the file is read back below, which the lock would refuse too. A null handle comes from
        // cases that hold nothing, INVALID_HANDLE_VALUE from a failed CreateFileW.
        if (held != nullptr && held != INVALID_HANDLE_VALUE) CloseHandle(held);
        EXPECT_EQ(status, 1) << c.name;
        const std::string log = place.Log();
        for (const auto& m : c.messages) EXPECT_NE(log.find(m), std::string::npos) << c.name << "\n" << log;
        std::error_code ec;
        // False for the directory and for the missing file, which have no text to compare. With
        // `ec` an absent path does not throw.
        if (fs::is_regular_file(place.settings, ec)) {
            const std::string expected = c.setup ? "{}" : c.settings;
            EXPECT_EQ(test::ReadFile(place.settings), expected) << c.name;  // nothing rewritten
        }
    }
}

// Runs a separate executable whose camera throws while being read. Status 1 and the release
// message together show that the exception was caught and the camera let go before the exit.
TEST(WineProgramTest, AnErrorInTheCaptureLoopEndsInOrderWithStatusOne) {
    test::ProgramPlace place;
    test::WriteFile(place.settings, test::SettingsText(0, 0, {0, 0, 320, 240}));
    EXPECT_EQ(test::StartProgram("tavlo-throwing-camera.exe", place)->Wait(), 1);
    const std::string log = place.Log();
    EXPECT_NE(log.find("[error] Capture loop failed with OpenCV"), std::string::npos) << log;
    EXPECT_NE(log.find("camera failed on frame 3"), std::string::npos) << log;
    EXPECT_NE(log.find("[info] camera released after a failed read"), std::string::npos) << log;
}

}  // namespace
}  // namespace tavlo
