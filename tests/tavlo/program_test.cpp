// The tavlo program itself, started from a working directory whose parent holds the
// settings. There is no camera on the test machine.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <regex>
#include <thread>

#include <fmt/format.h>

#include "support.h"
#include "x_display.h"

namespace tavlo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// What one run leaves behind, read into memory because the temporary folder goes when Start
// returns. The log and the settings stay empty when no such file is found.
struct ProgramRun {
    int status;
    std::string output;
    std::string log;
    std::string settings;
};

int CountLines(const std::string& text, const std::string& line);

// Starts `binary` in DIR/run with `settings` in DIR/tavlo.json (none when empty). When
// `expectWindow`, waits for its window and until its output satisfies `ready`, then presses
// Escape and waits until it has ended.
ProgramRun Start(const std::string& settings, bool expectWindow = true,
                 const std::function<bool(const std::string&)>& ready = nullptr,
                 const std::string& binary = TAVLO_BINARY, const std::string& setup = "") {
    test::TempDir dir;
    fs::create_directories(dir.Path() / "run");
    if (!settings.empty()) test::WriteFile(dir.Path() / "tavlo.json", settings);
    // Runs after the settings are written and before the program starts, so a case can put
    // something else, such as a directory, in the place of tavlo.json.
    if (!setup.empty()) test::Shell(fmt::format("cd '{}' && {}", dir.Path().string(), setup));
    const auto outputFile = dir.Path() / "output.txt";
    // Polled by this thread while the other one sets it, hence atomic. The plain result is written
    // before it and read only after join(), so it needs no lock.
    std::atomic<bool> ended{false};
    test::CommandResult result{};
    std::thread program([&] {
        // TMPDIR brings the log into the folder searched below. The limit of 120 s ends a run that
        // hangs, so that join() can return. stderr is dropped, so the output holds stdout alone.
        result = test::Shell(fmt::format("cd '{}' && TMPDIR='{}' timeout 120 '{}' >'{}' 2>/dev/null",
                                         (dir.Path() / "run").string(), dir.Path().string(), binary,
                                         outputFile.string()));
        ended = true;
    });
    if (expectWindow) {
        // Each wait also stops when the program has ended, so one that dies early does not cost
        // the full 60 s. A wait that runs out is not reported: Escape is sent all the same, and
        // the caller judges by status and output.
        test::WaitFor([&] { return ended || test::FindWindow("Tavlo").found; }, 60s);
        if (ready) test::WaitFor([&] { return ended || ready(test::ReadFile(outputFile)); }, 60s);
        test::PressEscape();
        test::WaitFor([&] { return ended.load(); }, 60s);
    }
    program.join();
    ProgramRun run{result.status, test::ReadFile(outputFile), "", ""};
    for (const auto& entry : fs::directory_iterator(dir.Path()))
        if (entry.path().filename().string().rfind("tavlo_", 0) == 0) run.log = test::ReadFile(entry.path());
    // With an error code, a directory or a symlink loop in the place of tavlo.json counts as no
    // regular file instead of throwing. The settings then stay empty, which is what the start-up
    // cases without settings text compare against.
    std::error_code ec;
    if (fs::is_regular_file(dir.Path() / "tavlo.json", ec)) run.settings = test::ReadFile(dir.Path() / "tavlo.json");
    return run;
}

// Counts occurrences anywhere in the text, not whole lines, and goes on after each match, so
// matches do not overlap: "aa" is found once in "aaa". The searched text must not be empty, or the
// search would not advance.
int CountLines(const std::string& text, const std::string& line) {
    int n = 0;
    std::size_t at = 0;
    while ((at = text.find(line, at)) != std::string::npos) ++n, at += line.size();
    return n;
}

// A skip in SetUp keeps the test body from running, so each test of this fixture needs a display,
// even one that waits for no window.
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
    // Escape once the loop has retried three times.
    const ProgramRun run = Start(settings, true, [](const std::string& output) {
        return CountLines(output, "[trace] Failed to grab next frame") >= 3;
    });
    EXPECT_EQ(run.status, 0);
    // Compared as a whole: max-webcam-index goes from 3 to -1 and the other values stay, unknown
    // ones included. Keys come out in byte order at each level, so the capital puts "Aa" first.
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
    // A minimum, because the loop may retry again between the third failure seen and Escape taking
    // effect. The error above must come exactly once, however often the loop retries.
    EXPECT_GE(CountLines(run.output, "[trace] Failed to grab next frame"), 3) << run.output;
    // The log file has every record with its place and function.
    EXPECT_TRUE(std::regex_search(
        run.log,
        std::regex(
            R"(\[\d\d/\d\d/\d\d \d\d:\d\d:\d\d\.\d{3}\] \[trace\] Failed to grab next frame \*\*\* tavlo\.cpp:\d+@tavlo::Viewer::CaptureWebcam\r?\n)")))
        << run.log;
    EXPECT_NE(run.log.find("[error] Could not open video capture *** tavlo.cpp:"), std::string::npos);
    EXPECT_NE(run.log.find("@tavlo::Viewer::SetWebcamIndex"), std::string::npos);
}

TEST_F(ProgramTest, StartUpFailuresEndWithStatusOne) {
    struct Case {
        const char* name;
        std::string settings;
        std::vector<std::string> messages;
        std::string setup = "";  // shell command run in the settings' folder
    };
    // Messages are matched as parts of the output. An unreadable file gives two, because parsing
    // is still tried after the failed read and fails as well.
    const Case cases[] = {
        {"no max-webcam-index",
         R"({"webcam-index": 0, "transformations": {}, "window": {}})",
         {"[error] Failed to parse json with [json.exception.out_of_range.403] key 'max-webcam-index' not found"}},
        {"not JSON", "{\"webcam-index\": ", {"[error] Failed to parse json with [json.exception.parse_error.101]"}},
        {"no file",
         "",
         {"[error] Failed to read config with Failed to open config file at ../tavlo.json",
          "[error] Failed to parse json with [json.exception.parse_error.101]"}},
        {"wrong type",
         R"({"webcam-index": "0", "max-webcam-index": 0})",
         {"[error] Failed to parse json with [json.exception.type_error.302] type must be number, but is string"}},
        {"a directory",
         "",
         {"[error] Failed to read config with Failed to open config file at ../tavlo.json",
          "[error] Failed to parse json with [json.exception.parse_error.101]"},
         "mkdir tavlo.json"},
        {"a symlink loop",
         "",
         {"[error] Failed to read config with Failed to open config file at ../tavlo.json",
          "[error] Failed to parse json with [json.exception.parse_error.101]"},
         "ln -s loop.json tavlo.json && ln -s tavlo.json loop.json"},
    };
    for (const Case& c : cases) {
        const ProgramRun run = Start(c.settings, false, nullptr, TAVLO_BINARY, c.setup);
        EXPECT_EQ(run.status, 1) << c.name;
        for (const auto& m : c.messages)
            EXPECT_NE(run.output.find(m), std::string::npos) << c.name << "\n" << run.output;
        // The log file has them as well: written when the program ends.
        for (const auto& m : c.messages) EXPECT_NE(run.log.find(m), std::string::npos) << c.name << "\n" << run.log;
        EXPECT_EQ(run.settings, c.settings) << c.name;  // nothing rewritten
    }
}

// An error thrown out of the capture loop (here by the camera on its third frame) ends the
// program in order: status 1, the error in the log file, the camera released.
TEST_F(ProgramTest, AnErrorInTheCaptureLoopEndsInOrderWithStatusOne) {
    const ProgramRun run = Start(test::SettingsText(0, 0, {0, 0, 320, 240}), false, nullptr, TAVLO_THROWING_BINARY);
    EXPECT_EQ(run.status, 1) << run.output;
    // The error text may run over several lines. A dot does not match a newline in this grammar,
    // so [\s\S]*? bridges them up to the place and function.
    EXPECT_TRUE(std::regex_search(
        run.log,
        std::regex(
            R"(\[error\] Capture loop failed with [^\n]*camera failed on frame 3[\s\S]*? \*\*\* program\.cpp:\d+@tavlo::Run)")))
        << run.log;
    EXPECT_NE(run.output.find("[info] camera released after a failed read"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace tavlo
