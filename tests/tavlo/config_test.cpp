// The settings file on disk: reading rules, the written form, and the watcher.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <algorithm>
#include <csignal>
#include <fstream>
#include <limits>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "config/config.h"
#include "logic/settings.h"
#include "support.h"
#include "logic/transformations.h"

namespace tavlo {
namespace {

using namespace std::chrono_literals;
using test::LogCapture;
using test::ReadFile;
using test::SaveAtomically;
using test::TempDir;
using test::WaitFor;
using test::WriteFile;
namespace fs = std::filesystem;

constexpr auto kPoll = 50ms;

// The settings file is written in text mode: line breaks are the platform's.
std::string TextMode(std::string text) {
#ifdef _WIN32
    for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2) text.insert(at, "\r");
#endif
    return text;
}

// Error id and message of reading `json` as transformations.
std::string ReadError(const std::string& json) {
    try {
        ReadTransformations(nlohmann::json::parse(json));
    } catch (const nlohmann::json::exception& e) {
        return e.what();
    }
    return "no error";
}

TEST(ReadTransformations, ReadsAllFieldsAndOptionalChannels) {
    const auto t = ReadTransformations(nlohmann::json::parse(
        R"({"color_offset": {"v0": 1.5, "v1": -2, "v2": 3, "v3": 4}, "inverse": true, "grayscale": false,
            "brightness": true, "contrast": 12.5})"));
    EXPECT_EQ(t.color_offset, cv::Scalar(1.5, -2, 3, 4));
    EXPECT_TRUE(t.inverse);
    EXPECT_FALSE(t.grayscale);
    EXPECT_EQ(t.brightness, 1.0f);  // true reads as 1
    EXPECT_EQ(t.contrast, 12.5f);

    // Without "v2", "v3" is not read at all.
    const auto noV2 = ReadTransformations(nlohmann::json::parse(
        R"({"color_offset": {"v0": 1, "v1": 2, "v3": 9}, "inverse": false, "grayscale": false, "brightness": 0, "contrast": 0})"));
    EXPECT_EQ(noV2.color_offset, cv::Scalar(1, 2, 0, 0));
}

TEST(ReadTransformations, WrongTypesAndMissingKeys) {
    const std::string ok = R"("inverse": false, "grayscale": false, "brightness": 0, "contrast": 0)";
    struct Case {
        std::string json;
        std::string error;
    };
    const Case cases[] = {
        {R"({"color_offset": [1, 2], )" + ok + "}", "[json.exception.type_error.304] cannot use at() with array"},
        {R"({"color_offset": {"v0": 1}, )" + ok + "}", "[json.exception.out_of_range.403] key 'v1' not found"},
        {R"({"color_offset": {"v0": true, "v1": 0}, )" + ok + "}",
         "[json.exception.type_error.302] type must be number, but is boolean"},
        {R"({"color_offset": {"v0": 0, "v1": 0, "v2": "x"}, )" + ok + "}",
         "[json.exception.type_error.302] type must be number, but is string"},
        {R"({"color_offset": {"v0": 0, "v1": 0}, "inverse": 1, "grayscale": false, "brightness": 0, "contrast": 0})",
         "[json.exception.type_error.302] type must be boolean, but is number"},
        {R"({"color_offset": {"v0": 0, "v1": 0}, "inverse": false, "grayscale": null, "brightness": 0, "contrast": 0})",
         "[json.exception.type_error.302] type must be boolean, but is null"},
        {R"({"color_offset": {"v0": 0, "v1": 0}, "inverse": false, "grayscale": false, "brightness": "1", "contrast": 0})",
         "[json.exception.type_error.302] type must be number, but is string"},
        {R"({"color_offset": {"v0": 0, "v1": 0}, "inverse": false, "grayscale": false, "brightness": 0})",
         "[json.exception.out_of_range.403] key 'contrast' not found"},
        {R"([1])", "[json.exception.type_error.304] cannot use at() with array"},
    };
    for (const Case& c : cases) EXPECT_EQ(ReadError(c.json), c.error) << c.json;
}

// The keys of the reading colours are optional and read strictly: a value the viewer does not
// know fails the read with a message that names the key.
TEST(ReadTransformations, ReadingColorsAndThreshold) {
    const std::string base = R"({"color_offset": {"v0": 0, "v1": 0}, "inverse": false, "grayscale": false,
                                 "brightness": 0, "contrast": 0)";
    auto read = [&](const std::string& more) { return ReadTransformations(nlohmann::json::parse(base + more + "}")); };
    EXPECT_EQ(read("").reading_colors, ReadingColors::Off);
    EXPECT_EQ(read("").reading_threshold, kAutoThreshold);
    EXPECT_EQ(read(R"(, "reading-colors": "yellow-on-blue")").reading_colors, ReadingColors::YellowOnBlue);
    EXPECT_EQ(read(R"(, "reading-colors": "off")").reading_colors, ReadingColors::Off);
    EXPECT_EQ(read(R"(, "reading-threshold": "auto")").reading_threshold, kAutoThreshold);
    EXPECT_EQ(read(R"(, "reading-threshold": 0)").reading_threshold, 0);
    EXPECT_EQ(read(R"(, "reading-threshold": 255)").reading_threshold, 255);
    EXPECT_EQ(read(R"(, "reading-threshold": 128.0)").reading_threshold, 128);
    const std::string colours = R"(one of "off", "black-on-white", "white-on-black", "yellow-on-black", )"
                                R"("black-on-yellow", "yellow-on-blue", "white-on-blue")";
    const std::string threshold = R"("auto" or a whole number from 0 to 255)";
    struct Case {
        std::string more;
        std::string error;
    };
    const Case cases[] = {
        {R"(, "reading-colors": "yelow-on-black")",
         R"(transformations.reading-colors: "yelow-on-black" is not )" + colours},
        {R"(, "reading-colors": "Yellow-On-Black")",
         R"(transformations.reading-colors: "Yellow-On-Black" is not )" + colours},
        {R"(, "reading-colors": 3)", "transformations.reading-colors: 3 is not " + colours},
        {R"(, "reading-colors": null)", "transformations.reading-colors: null is not " + colours},
        {R"(, "reading-threshold": 300)", "transformations.reading-threshold: 300 is not " + threshold},
        {R"(, "reading-threshold": -1)", "transformations.reading-threshold: -1 is not " + threshold},
        {R"(, "reading-threshold": 127.5)", "transformations.reading-threshold: 127.5 is not " + threshold},
        {R"(, "reading-threshold": "128")", R"(transformations.reading-threshold: "128" is not )" + threshold},
        {R"(, "reading-threshold": true)", "transformations.reading-threshold: true is not " + threshold},
        {R"(, "reading-threshold": "Auto")", R"(transformations.reading-threshold: "Auto" is not )" + threshold},
    };
    for (const Case& c : cases) EXPECT_EQ(ReadError(base + c.more + "}"), c.error) << c.more;
}

TEST(ReadSettings, CaptureSize) {
    struct Good {
        const char* json;
        CaptureSize size;
    };
    const Good good[] = {
        {R"({})", {}},
        {R"({"capture-size": "default"})", {}},
        {R"({"capture-size": "best"})", {CaptureSize::Kind::Best, {}}},
        {R"({"capture-size": {"width": 1920, "height": 1080}})", {CaptureSize::Kind::Exact, {1920, 1080}}},
        {R"({"capture-size": {"height": 1, "width": 65535.0}})", {CaptureSize::Kind::Exact, {65535, 1}}},
    };
    for (const Good& c : good) EXPECT_EQ(ReadCaptureSize(nlohmann::json::parse(c.json)), c.size) << c.json;
    const std::string sizes = R"("default", "best" or {"width": W, "height": H})";
    const std::string side = "a whole number from 1 to 65535";
    struct Bad {
        const char* json;
        std::string error;
    };
    const Bad bad[] = {
        {R"({"capture-size": "biggest"})", R"(capture-size: "biggest" is not )" + sizes},
        {R"({"capture-size": "Best"})", R"(capture-size: "Best" is not )" + sizes},
        {R"({"capture-size": 1080})", "capture-size: 1080 is not " + sizes},
        {R"({"capture-size": [1920, 1080]})", "capture-size: [1920,1080] is not " + sizes},
        {R"({"capture-size": {"width": 1920}})", R"(capture-size: {"width":1920} is not )" + sizes},
        {R"({"capture-size": {"width": 0, "height": 1080}})", "capture-size.width: 0 is not " + side},
        {R"({"capture-size": {"width": -1, "height": 1080}})", "capture-size.width: -1 is not " + side},
        {R"({"capture-size": {"width": 1920, "height": "1080"}})", R"(capture-size.height: "1080" is not )" + side},
        {R"({"capture-size": {"width": 1920.5, "height": 1080}})", "capture-size.width: 1920.5 is not " + side},
        {R"({"capture-size": {"width": 1920, "height": 65536}})", "capture-size.height: 65536 is not " + side},
        {R"({"capture-size": {"width": true, "height": 1080}})", "capture-size.width: true is not " + side},
        {R"([1])", "[json.exception.type_error.304] cannot use at() with array"},
    };
    for (const Bad& c : bad) {
        std::string error = "no error";
        try {
            ReadCaptureSize(nlohmann::json::parse(c.json));
        } catch (const nlohmann::json::exception& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error) << c.json;
    }
}

// Integer keys written as huge, fractional or unsigned numbers: truncated and saturated, never
// wrapped (4294967295 once read as camera -1) nor converted with undefined behaviour.
TEST(ReadSettings, IntegerKeysSaturateAtTheIntRange) {
    constexpr int lowest = std::numeric_limits<int>::min();
    constexpr int highest = std::numeric_limits<int>::max();
    const auto window =
        ReadWindow(nlohmann::json::parse(R"({"x": 1e40, "y": -1e40, "width": 4294967296, "height": 2.9})"));
    EXPECT_EQ(window, cv::Rect(highest, lowest, highest, 2));
    EXPECT_EQ(
        ReadWindow(nlohmann::json::parse(R"({"x": -9223372036854775808, "y": 1e308, "width": true, "height": -2.9})")),
        cv::Rect(lowest, highest, 1, -2));
    struct Case {
        const char* json;
        int index;
    };
    const Case cases[] = {
        {R"({"max-webcam-index": 3, "webcam-index": 1e10})", 3},
        {R"({"max-webcam-index": 1e10, "webcam-index": 2})", 2},
        {R"({"max-webcam-index": 9, "webcam-index": 4294967295})", 9},
        {R"({"max-webcam-index": 9, "webcam-index": -1e10})", lowest},
        {R"({"max-webcam-index": 9, "webcam-index": 1.99})", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(ReadWebcamIndex(nlohmann::json::parse(c.json)), c.index) << c.json;
}

TEST(Config, WritesSortedTwoSpaceUtf8WithoutFinalNewlineAndKeepsUnknownKeys) {
    TempDir dir;
    const auto path = dir.Path() / "tavlo.json";
    WriteFile(path, R"({"window": {"y": 2, "x": 1, "width": 3, "height": 4}, "zeta": "ünïcode", "webcam-index": 0,
        "max-webcam-index": 5, "transformations": {"inverse": false, "contrast": 0, "color_offset": {"v1": 0, "v0": 0},
        "grayscale": false, "brightness": 0}, "Alpha": [1, {"b": null}]})");
    Config config(path, kPoll);
    config.ReadConfig();
    config.UpdateConfig([](nlohmann::json& doc) { doc["max-webcam-index"] = -1; });
    EXPECT_EQ(ReadFile(path), TextMode(R"({
  "Alpha": [
    1,
    {
      "b": null
    }
  ],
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
    "height": 4,
    "width": 3,
    "x": 1,
    "y": 2
  },
  "zeta": "ünïcode"
})"));
    EXPECT_FALSE(fs::exists(dir.Path() / "tavlo.json.tmp"));
}

TEST(Config, ReadFailuresKeepThePreviousDocument) {
    TempDir dir;
    const auto path = dir.Path() / "tavlo.json";
    LogCapture log;
    Config config(path, kPoll);
    std::atomic<int> calls{0};
    config.SetCallback([&](const nlohmann::json&) { ++calls; });
    // Each version appears whole with a time stamp from before the watcher started (written
    // beside the file, stamped, then moved over it): only this test's own reads may read these
    // files, never the watcher.
    const auto write = [&](const std::string& text) { SaveAtomically(path, text, -10s); };
    try {
        config.ReadConfig();
        FAIL() << "missing file read";
    } catch (const nlohmann::json::parse_error& e) {
        EXPECT_EQ(e.id, 101);
        EXPECT_NE(std::string(e.what()).find("unexpected end of input"), std::string::npos);
    }
    EXPECT_EQ(log.Count("Failed to read config with Failed to open config file at " + path.string()), 1);

    write("\xEF\xBB\xBF{\"a\": 1}");  // a byte-order mark is accepted
    config.ReadConfig();
    EXPECT_EQ(calls, 1);
    for (const char* bad : {"{\"a\": 2,}", "{\"a\": 2} // note", ""}) {
        write(bad);
        EXPECT_THROW(config.ReadConfig(), nlohmann::json::parse_error) << bad;
    }
    EXPECT_EQ(config.Document(), nlohmann::json::parse("{\"a\": 1}"));
    EXPECT_EQ(calls, 1);
}

// Names in the folder, sorted.
std::vector<std::string> Listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

#ifdef _WIN32
// A program that moves a new version over the settings file (MoveFileExW: this program's own
// writes, an editor's save) holds it open with delete access while it does; a read meanwhile
// gets the file, not a refusal that would count as a missing file.
TEST(Config, AFileHeldOpenToBeReplacedIsRead) {
    TempDir dir;
    const auto path = dir.Path() / "tavlo.json";
    WriteFile(path, R"({"a": 1})");
    LogCapture log;
    Config config(path, kPoll);
    const HANDLE held = CreateFileW(path.c_str(), DELETE | SYNCHRONIZE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                    nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_NO_THROW(config.ReadConfig());
    CloseHandle(held);
    EXPECT_EQ(config.Document(), nlohmann::json::parse(R"({"a": 1})"));
    EXPECT_EQ(log.CountStartingWith("Failed to read config"), 0);
}
#endif

#ifndef _WIN32
// Symbolic link loops and permissions as Linux has them (the Windows cases: WineProgramTest).
TEST(Config, SettingsThatAreNoReadableFileFailLikeAMissingFile) {
    TempDir dir;
    const auto directory = dir.Path() / "directory.json";
    fs::create_directory(directory);
    const auto loop = dir.Path() / "loop.json";
    fs::create_symlink("loop2.json", loop);
    fs::create_symlink("loop.json", dir.Path() / "loop2.json");
    std::vector<fs::path> cases{directory, loop};
    const auto unreadable = dir.Path() / "unreadable.json";
    if (::geteuid() != 0) {  // permissions do not stop root
        WriteFile(unreadable, "{}");
        fs::permissions(unreadable, fs::perms::none);
        cases.push_back(unreadable);
    }
    for (const auto& path : cases) {
        LogCapture log;
        Config config(path, kPoll);
        try {
            config.ReadConfig();
            ADD_FAILURE() << path << " was read";
        } catch (const nlohmann::json::parse_error& e) {
            EXPECT_EQ(e.id, 101) << path;
        }
        EXPECT_EQ(log.Count("Failed to read config with Failed to open config file at " + path.string()), 1) << path;
    }
}

#endif

TEST(Config, TheStartUpRewriteKeepsAndAppliesAnEditSavedAfterTheRead) {
    TempDir dir;
    const auto path = dir.Path() / "tavlo.json";
    WriteFile(path, R"({"max-webcam-index": 3, "window": {"x": 1}})");
    Config config(path, kPoll);
    std::vector<nlohmann::json> applied;
    config.SetCallback([&](const nlohmann::json& doc) { applied.push_back(doc); });
    config.ReadConfig();
    // Saved by another program between the read and the rewrite.
    WriteFile(path, R"({"max-webcam-index": 3, "window": {"x": 2}, "added": true})");
    config.UpdateConfig([](nlohmann::json& doc) { doc["max-webcam-index"] = -1; });
    EXPECT_EQ(nlohmann::json::parse(ReadFile(path)),
              nlohmann::json::parse(R"({"max-webcam-index": -1, "window": {"x": 2}, "added": true})"));
    ASSERT_EQ(applied.size(), 2u);
    EXPECT_EQ(applied[1]["window"]["x"], 2);
}

TEST(Config, TemporaryFilesOfOthersAreLeftAloneAndNoneOfItsOwnRemain) {
    TempDir dir;
    const auto path = dir.Path() / "tavlo.json";
    WriteFile(path, R"({"keep": true})");
    // Names a fixed temporary name would collide with.
    fs::create_directory(dir.Path() / "tavlo.json.tmp");
    WriteFile(dir.Path() / ".tavlo.json.tmp", "someone else's");
    Config config(path, kPoll);
    config.ReadConfig();
    config.WriteConfig(nlohmann::json::parse(R"({"keep": false})"));
    EXPECT_EQ(ReadFile(path), TextMode("{\n  \"keep\": false\n}"));
    EXPECT_EQ(ReadFile(dir.Path() / ".tavlo.json.tmp"), "someone else's");
    EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{".tavlo.json.tmp", "tavlo.json", "tavlo.json.tmp"}));
}

#ifndef _WIN32
// Symbolic links, permissions and file size limits as Linux has them.
TEST(Config, SymlinkedSettingsAreWrittenThroughAndKeepTheirPermissions) {
    TempDir dir;
    fs::create_directory(dir.Path() / "shared");
    const auto target = dir.Path() / "shared" / "settings.json";
    const auto path = dir.Path() / "tavlo.json";
    WriteFile(target, R"({"n": 1})");
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink(fs::path("shared") / "settings.json", path);
    const auto plain = dir.Path() / "plain.json";
    WriteFile(plain, R"({"n": 1})");
    fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);

    Config linked(path, kPoll);
    linked.ReadConfig();
    linked.WriteConfig(nlohmann::json::parse(R"({"n": 2})"));
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_EQ(fs::read_symlink(path), fs::path("shared") / "settings.json");
    EXPECT_EQ(ReadFile(target), "{\n  \"n\": 2\n}");
    EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(Listing(dir.Path() / "shared"), std::vector<std::string>{"settings.json"});

    Config direct(plain, kPoll);
    direct.ReadConfig();
    direct.WriteConfig(nlohmann::json::parse(R"({"n": 3})"));
    EXPECT_EQ(fs::status(plain).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// Keeps the file-size limit of this process low while it lives: writes past it fail with
// EFBIG (also for root, unlike permissions).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous);
        rlimit low = previous;
        low.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &low);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);
    }

private:
    rlimit previous{};
    void (*previousHandler)(int) = nullptr;
};

TEST(Config, AFailedWriteLeavesTheFileWhole) {
    TempDir dir;
    const auto path = dir.Path() / "tavlo.json";
    const std::string original = R"({"keep": true})";
    WriteFile(path, original);
    Config config(path, kPoll);
    config.ReadConfig();
    {
        FileSizeLimit limit(8);
        try {
            config.WriteConfig(nlohmann::json::parse(R"({"keep": false})"));
            FAIL() << "write succeeded";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Failed to write config file at " + path.string());
        }
    }
    EXPECT_EQ(ReadFile(path), original);
    EXPECT_EQ(config.Document(), nlohmann::json::parse(original));
    EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{"tavlo.json"});
}

#endif

// A watcher with a short poll period and a counting callback.
struct Watched {
    TempDir dir;
    fs::path path = dir.Path() / "tavlo.json";
    LogCapture log;
    std::atomic<int> reloads{0};
    std::unique_ptr<Config> config;

    explicit Watched(std::chrono::milliseconds poll = kPoll) {
        WriteFile(path, R"({"n": 0})");
        fs::last_write_time(path, fs::file_time_type::clock::now() - 10s);
        config = std::make_unique<Config>(path, poll);
        config->SetCallback([this](const nlohmann::json&) { ++reloads; });
        config->ReadConfig();
        reloads = 0;
    }
    // Content and time stamp appear together, so the watcher never sees the one without the other.
    void Save(const std::string& text, std::chrono::milliseconds fromNow) {
        SaveStamped(text, fs::file_time_type::clock::now() + fromNow);
    }
    void SaveStamped(const std::string& text, fs::file_time_type stamp) {
        const auto staged = dir.Path() / "staged.json";
        WriteFile(staged, text);
        fs::last_write_time(staged, stamp);
        fs::rename(staged, path);
    }
    // Waits until the watcher has polled a few more times: whatever a poll was to do is done.
    void Settle() {
        const unsigned start = config->Polls();
        ASSERT_TRUE(WaitFor([&] { return config->Polls() >= start + 3; }, 10s));
    }
};

TEST(ConfigWatcher, OwnWriteIsNotAChangeButASaveWithSameContentIs) {
    Watched w;
    w.config->WriteConfig(w.config->Document());
    w.Settle();
    EXPECT_EQ(w.reloads, 0);

    // The same bytes saved again, with a time stamp past the write margin.
    w.Save(ReadFile(w.path), 2s);
    EXPECT_TRUE(WaitFor([&] { return w.reloads == 1; }, 2s));
    w.Settle();
    EXPECT_EQ(w.reloads, 1);  // one version is read once
    EXPECT_EQ(w.log.Count("Detected file change, reloading.."), 1);
}

TEST(ConfigWatcher, ACopyWithAnOlderTimeStampIsNotReloaded) {
    Watched w;
    w.Save(R"({"n": 1})", 2s);
    ASSERT_TRUE(WaitFor([&] { return w.reloads == 1; }, 2s));
    w.Save(R"({"n": 2})", -60s);
    w.Settle();
    EXPECT_EQ(w.reloads, 1);
    EXPECT_EQ(w.config->Document()["n"], 1);
}

TEST(ConfigWatcher, SyntaxErrorLogsOnceAndKeepsTheSettingsUntilFixed) {
    Watched w;
    w.Save(R"({"n": )", 2s);
    ASSERT_TRUE(WaitFor([&] { return w.log.CountStartingWith("Failed to parse json with ") > 0; }, 2s));
    w.Settle();
    EXPECT_EQ(w.log.CountStartingWith("Failed to parse json with [json.exception.parse_error.101]"), 1);
    EXPECT_EQ(w.config->Document()["n"], 0);
    EXPECT_EQ(w.reloads, 0);

    w.Save(R"({"n": 3})", 3s);
    ASSERT_TRUE(WaitFor([&] { return w.reloads == 1; }, 2s));
    EXPECT_EQ(w.config->Document()["n"], 3);
}

TEST(ConfigWatcher, OtherCallbackErrorsAreReportedAndWatchingGoesOn) {
    Watched w;
    std::atomic<int> calls{0};
    w.config->SetCallback([&](const nlohmann::json& doc) {
        ++calls;
        if (doc["n"] == 1) throw std::runtime_error("camera exploded");
    });
    w.Save(R"({"n": 1})", 2s);
    ASSERT_TRUE(WaitFor([&] { return w.log.Count("Failed to apply config with camera exploded") == 1; }, 2s));
    w.Save(R"({"n": 2})", 3s);
    EXPECT_TRUE(WaitFor([&] { return calls == 2; }, 2s));
}

TEST(ConfigWatcher, DeletedFileLogsEachPollAndReloadsWhenItReturns) {
    Watched w;
    const std::string message = "std::filesystem::last_write_time failed with filesystem error: last_write_time: "
                                "No such file or directory [" +
                                w.path.string() + "]";
    fs::remove(w.path);
    // Once per poll: several polls give several records, and nothing is reloaded.
    ASSERT_TRUE(WaitFor([&] { return w.log.Count(message) >= 3; }, 10s));
    EXPECT_EQ(w.reloads, 0);
    w.Save(R"({"n": 4})", 2s);
    ASSERT_TRUE(WaitFor([&] { return w.reloads == 1; }, 10s));
    EXPECT_EQ(w.config->Document()["n"], 4);
}

TEST(ConfigWatcher, StopsDuringASleepWithoutWaitingForThePoll) {
    // A poll period far longer than the test's deadline: only the wake-up can end it in time.
    Watched w(std::chrono::hours(1));
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        w.config.reset();
        stopped = true;
    });
    EXPECT_TRUE(WaitFor([&] { return stopped.load(); }, 30s));
    stopper.join();
}

#ifndef _WIN32
TEST(ConfigWatcher, AFailedWriteDoesNotHideTheNextEdit) {
    Watched w;
    {
        FileSizeLimit limit(4);
        EXPECT_THROW(w.config->WriteConfig(nlohmann::json::parse(R"({"n": 10})")), std::runtime_error);
    }
    // Saved within a second of the failed write: still a change.
    w.Save(R"({"n": 5})", 300ms);
    EXPECT_TRUE(WaitFor([&] { return w.reloads == 1; }, 10s));
    EXPECT_EQ(w.config->Document()["n"], 5);
}

#endif

// Where time stamps are coarse (whole seconds through the Windows C runtime, a clock tick
// elsewhere), a save soon after the last one carries the same stamp, or one older than the
// margin after the viewer's own write.
TEST(ConfigWatcher, SavesThatKeepTheTimeStampAreSeenOnceEach) {
    Watched w;
    const auto stamp = fs::file_time_type::clock::now();
    w.SaveStamped(R"({"n": 1})", stamp);
    ASSERT_TRUE(WaitFor([&] { return w.reloads == 1; }, 10s));
    w.SaveStamped(R"({"n": )", stamp);
    ASSERT_TRUE(WaitFor([&] { return w.log.CountStartingWith("Failed to parse json with ") == 1; }, 10s));
    w.SaveStamped(R"({"n": 2})", stamp);
    ASSERT_TRUE(WaitFor([&] { return w.reloads == 2; }, 10s));
    EXPECT_EQ(w.config->Document()["n"], 2);
    w.Settle();
    EXPECT_EQ(w.reloads, 2);
    EXPECT_EQ(w.log.CountStartingWith("Failed to parse json with "), 1);

    w.config->WriteConfig(nlohmann::json::parse(R"({"n": 3})"));
    w.Settle();
    EXPECT_EQ(w.reloads, 2);  // its own write is no change
    w.Save(R"({"n": 4})", 0ms);
    ASSERT_TRUE(WaitFor([&] { return w.reloads == 3; }, 10s));
    EXPECT_EQ(w.config->Document()["n"], 4);
}

TEST(ConfigWatcher, AFreshFileIsNotTakenForASaveBeforeItsFirstRead) {
    // The program makes its settings owner, gives it the callback and then reads the file: a
    // watcher poll in between must not apply the file's recent version a first time already.
    TempDir dir;
    const auto path = dir.Path() / "tavlo.json";
    WriteFile(path, R"({"n": 1})");
    Config config(path, kPoll);
    std::atomic<int> applied{0};
    config.SetCallback([&](const nlohmann::json&) { applied.fetch_add(1); });
    // Nothing is to happen in several polls, before the read and after it.
    const auto severalPolls = [&config] {
        const unsigned start = config.Polls();
        return WaitFor([&] { return config.Polls() >= start + 3; }, 10s);
    };
    ASSERT_TRUE(severalPolls());
    EXPECT_EQ(applied.load(), 0);
    config.ReadConfig();
    ASSERT_TRUE(severalPolls());
    EXPECT_EQ(applied.load(), 1);
}

TEST(ConfigWatcher, ASettingsFileTurnedIntoADirectoryIsReportedOnceAndTheSettingsStay) {
#ifdef _WIN32
    GTEST_SKIP() << "the Windows C runtime can neither stamp a directory nor read its time finer than a second";
#endif
    Watched w;
    // Made and stamped beside the file, then moved into its place: a poll between the two steps
    // would otherwise see a second version (the directory's first time stamp, then its own).
    const auto staged = w.dir.Path() / "staged-directory";
    fs::create_directory(staged);
    fs::last_write_time(staged, fs::file_time_type::clock::now() + 2s);
    fs::remove(w.path);
    fs::rename(staged, w.path);
    ASSERT_TRUE(WaitFor([&] { return w.log.CountStartingWith("Failed to parse json with ") == 1; }, 10s));
    // Several more polls of the same version report nothing new.
    w.Settle();
    EXPECT_EQ(w.log.Count("Detected file change, reloading.."), 1);
    EXPECT_EQ(w.log.CountStartingWith("Failed to parse json with "), 1);
    EXPECT_EQ(w.log.Count("Failed to read config with Failed to open config file at " + w.path.string()), 1);
    EXPECT_EQ(w.config->Document()["n"], 0);
    EXPECT_EQ(w.reloads, 0);

    fs::remove(w.path);
    w.Save(R"({"n": 6})", 3s);
    EXPECT_TRUE(WaitFor([&] { return w.reloads == 1; }, 10s));
}

TEST(Config, HugeAndDeeplyNestedFilesDoNotCrashTheReader) {
    TempDir dir;
    const auto path = dir.Path() / "tavlo.json";
    {
        std::ofstream out(path, std::ios::binary);
        // Far past any real settings file (a few kB), and small enough that the sanitizer
        // trees read it in seconds on a loaded machine.
        out << R"({"pad": ")" << std::string(8 * 1024 * 1024, 'x') << R"("})";
    }
    {
        Config config(path, kPoll);
        int calls = 0;
        config.SetCallback([&](const nlohmann::json& doc) {
            ++calls;
            EXPECT_THROW(doc.at("webcam-index"), nlohmann::json::out_of_range);
        });
        config.ReadConfig();
        EXPECT_EQ(calls, 1);
    }
    WriteFile(path, std::string(1'000'000, '[') + std::string(1'000'000, ']'));
    Config config(path, kPoll);
    EXPECT_THROW(config.ReadConfig(), nlohmann::json::parse_error);
    WriteFile(path, std::string(500, '[') + std::string(500, ']'));
    config.ReadConfig();
    EXPECT_TRUE(config.Document().is_array());
}

}  // namespace
}  // namespace tavlo
