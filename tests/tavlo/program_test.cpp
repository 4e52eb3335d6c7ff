// The tavlo program itself, started from a working directory whose parent holds the
// settings. There is no camera on the test machine.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include <fmt/format.h>

#include "support.h"

namespace tavlo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct ProgramRun {
    int status;
    std::string output;
    std::string log;
    std::string settings;
};

// Starts the program in DIR/run; `whileRunning` runs once its window is up, then Escape.
ProgramRun Start(const std::string& settings, std::chrono::milliseconds runFor, bool expectWindow = true) {
    test::TempDir dir;
    fs::create_directories(dir.Path() / "run");
    if (!settings.empty()) test::WriteFile(dir.Path() / "tavlo.json", settings);
    std::thread escape;
    if (expectWindow)
        escape = std::thread([runFor] {
            test::WaitFor([] { return test::FindWindow("Tavlo").found; }, 5s);
            std::this_thread::sleep_for(runFor);
            // Escape is read between the one-second retries: keep pressing until it exits.
            test::WaitFor([] {
                test::Shell("xdotool search --name '^Tavlo$' key Escape 2>/dev/null");
                std::this_thread::sleep_for(300ms);
                return !test::FindWindow("Tavlo").found;
            }, 5s);
        });
    const auto result = test::Shell(fmt::format("cd '{}' && TMPDIR='{}' timeout 20 '{}' 2>/dev/null",
                                                (dir.Path() / "run").string(), dir.Path().string(), TAVLO_BINARY));
    if (escape.joinable()) escape.join();
    ProgramRun run{result.status, result.output, "", ""};
    for (const auto& entry : fs::directory_iterator(dir.Path()))
        if (entry.path().filename().string().rfind("tavlo_", 0) == 0) run.log = test::ReadFile(entry.path());
    if (fs::exists(dir.Path() / "tavlo.json")) run.settings = test::ReadFile(dir.Path() / "tavlo.json");
    return run;
}

int CountLines(const std::string& text, const std::string& line) {
    int n = 0;
    std::size_t at = 0;
    while ((at = text.find(line, at)) != std::string::npos) ++n, at += line.size();
    return n;
}

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::HaveDisplay()) GTEST_SKIP() << "no X display";
    }
};

TEST_F(ProgramTest, WithoutCameraRecordsMinusOneAndRetriesEverySecond) {
    const std::string settings = R"({"zz-unknown": {"b": 1, "a": [true]}, "webcam-index": 0, "max-webcam-index": 3,
      "window": {"x": 10, "y": 20, "width": 320, "height": 240}, "Aa": "first",
      "transformations": {"color_offset": {"v0": 0, "v1": 0}, "inverse": false, "grayscale": false, "brightness": 0, "contrast": 0}})";
    const ProgramRun run = Start(settings, 3500ms);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.settings, R"({
  "Aa": "first",
  "max-webcam-index": -1,
  "transformations": {
    "brightness": 0,
    "color_offset": {
      "v0": 0,
      "v1": 0
    },
    "contrast": 0,
    "grayscale": false,
    "inverse": false
  },
  "webcam-index": 0,
  "window": {
    "height": 240,
    "width": 320,
    "x": 10,
    "y": 20
  },
  "zz-unknown": {
    "a": [
      true
    ],
    "b": 1
  }
})");
    EXPECT_EQ(CountLines(run.output, "[error] Could not open video capture"), 1) << run.output;
    const int retries = CountLines(run.output, "[trace] Failed to grab next frame");
    EXPECT_GE(retries, 3) << run.output;
    EXPECT_LE(retries, 10) << run.output;  // about 3.5 s plus the time Escape takes to land
    // The log file has every record with its place and function.
    EXPECT_TRUE(std::regex_search(run.log, std::regex(R"(\[\d\d/\d\d/\d\d \d\d:\d\d:\d\d\.\d{3}\] \[trace\] Failed to grab next frame \*\*\* tavlo\.cpp:\d+@tavlo::Viewer::CaptureWebcam\r?\n)")))
        << run.log;
    EXPECT_NE(run.log.find("[error] Could not open video capture *** tavlo.cpp:"), std::string::npos);
    EXPECT_NE(run.log.find("@tavlo::Viewer::SetWebcamIndex"), std::string::npos);
}

TEST_F(ProgramTest, StartUpFailuresEndWithStatusOne) {
    struct Case {
        const char* name;
        std::string settings;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {"no max-webcam-index",
         R"({"webcam-index": 0, "transformations": {}, "window": {}})",
         {"[error] Failed to parse json with [json.exception.out_of_range.403] key 'max-webcam-index' not found"}},
        {"not JSON", "{\"webcam-index\": ", {"[error] Failed to parse json with [json.exception.parse_error.101]"}},
        {"no file",
         "",
         {"[error] Failed to read config with Failed to open config file at ../tavlo.json",
          "[error] Failed to parse json with [json.exception.parse_error.101]"}},
        {"wrong type", R"({"webcam-index": "0", "max-webcam-index": 0})",
         {"[error] Failed to parse json with [json.exception.type_error.302] type must be number, but is string"}},
    };
    for (const Case& c : cases) {
        const ProgramRun run = Start(c.settings, 0ms, false);
        EXPECT_EQ(run.status, 1) << c.name;
        for (const auto& m : c.messages) EXPECT_NE(run.output.find(m), std::string::npos) << c.name << "\n" << run.output;
        EXPECT_EQ(run.settings, c.settings) << c.name;  // nothing rewritten
    }
}

}  // namespace
}  // namespace tavlo
