// The settings file on disk: reading rules, the written form, and the watcher.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "config/config.h"
#include "support.h"
#include "transformations.h"

namespace tavlo {
namespace {

using namespace std::chrono_literals;
using test::LogCapture;
using test::ReadFile;
using test::TempDir;
using test::WaitFor;
using test::WriteFile;
namespace fs = std::filesystem;

constexpr auto kPoll = 50ms;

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

TEST(Config, WritesSortedTwoSpaceUtf8WithoutFinalNewlineAndKeepsUnknownKeys) {
    TempDir dir;
    const auto path = dir.Path() / "tavlo.json";
    WriteFile(path, R"({"window": {"y": 2, "x": 1, "width": 3, "height": 4}, "zeta": "ünïcode", "webcam-index": 0,
        "max-webcam-index": 5, "transformations": {"inverse": false, "contrast": 0, "color_offset": {"v1": 0, "v0": 0},
        "grayscale": false, "brightness": 0}, "Alpha": [1, {"b": null}]})");
    Config config(path, kPoll);
    config.ReadConfig();
    config.UpdateConfig([](nlohmann::json& doc) { doc["max-webcam-index"] = -1; });
    EXPECT_EQ(ReadFile(path), R"({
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
})");
    EXPECT_FALSE(fs::exists(dir.Path() / "tavlo.json.tmp"));
}

TEST(Config, ReadFailuresKeepThePreviousDocument) {
    TempDir dir;
    const auto path = dir.Path() / "tavlo.json";
    LogCapture log;
    Config config(path, kPoll);
    int calls = 0;
    config.SetCallback([&](const nlohmann::json&) { ++calls; });
    try {
        config.ReadConfig();
        FAIL() << "missing file read";
    } catch (const nlohmann::json::parse_error& e) {
        EXPECT_EQ(e.id, 101);
        EXPECT_NE(std::string(e.what()).find("unexpected end of input"), std::string::npos);
    }
    EXPECT_EQ(log.Count("Failed to read config with Failed to open config file at " + path.string()), 1);

    WriteFile(path, "\xEF\xBB\xBF{\"a\": 1}");  // a byte-order mark is accepted
    config.ReadConfig();
    EXPECT_EQ(calls, 1);
    for (const char* bad : {"{\"a\": 2,}", "{\"a\": 2} // note", ""}) {
        WriteFile(path, bad);
        EXPECT_THROW(config.ReadConfig(), nlohmann::json::parse_error) << bad;
    }
    EXPECT_EQ(config.Document(), nlohmann::json::parse("{\"a\": 1}"));
    EXPECT_EQ(calls, 1);
}

TEST(Config, AFailedWriteLeavesTheFileWhole) {
    TempDir dir;
    const auto path = dir.Path() / "tavlo.json";
    const std::string original = R"({"keep": true})";
    WriteFile(path, original);
    Config config(path, kPoll);
    config.ReadConfig();
    // The replacement cannot be written beside the file.
    fs::create_directory(dir.Path() / "tavlo.json.tmp");
    try {
        config.WriteConfig(nlohmann::json::parse(R"({"keep": false})"));
        FAIL() << "write succeeded";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to open config file at " + path.string());
    }
    EXPECT_EQ(ReadFile(path), original);
    EXPECT_EQ(config.Document(), nlohmann::json::parse(original));
}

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
    void Touch(std::chrono::seconds fromNow) { fs::last_write_time(path, fs::file_time_type::clock::now() + fromNow); }
    // Content and time stamp appear together, so the watcher never sees the one without the other.
    void Save(const std::string& text, std::chrono::seconds fromNow) {
        const auto staged = dir.Path() / "staged.json";
        WriteFile(staged, text);
        fs::last_write_time(staged, fs::file_time_type::clock::now() + fromNow);
        fs::rename(staged, path);
    }
    void Settle() { std::this_thread::sleep_for(4 * kPoll); }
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

TEST(ConfigWatcher, DeletedFileLogsOnceASecondAndReloadsWhenItReturns) {
    Watched w(1s);
    const std::string message = "std::filesystem::last_write_time failed with filesystem error: last_write_time: "
                                "No such file or directory [" + w.path.string() + "]";
    fs::remove(w.path);
    std::this_thread::sleep_for(3500ms);
    const int logged = w.log.Count(message);
    EXPECT_GE(logged, 3);
    EXPECT_LE(logged, 4);
    EXPECT_EQ(w.reloads, 0);
    w.Save(R"({"n": 4})", 2s);
    ASSERT_TRUE(WaitFor([&] { return w.reloads == 1; }, 2500ms));
    EXPECT_EQ(w.config->Document()["n"], 4);
}

TEST(ConfigWatcher, StopsWithinASecond) {
    Watched w(1s);
    std::this_thread::sleep_for(100ms);
    const auto start = std::chrono::steady_clock::now();
    w.config.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST(Config, HugeAndDeeplyNestedFilesDoNotCrashTheReader) {
    TempDir dir;
    const auto path = dir.Path() / "tavlo.json";
    {
        std::ofstream out(path, std::ios::binary);
        out << R"({"pad": ")" << std::string(100 * 1024 * 1024, 'x') << R"("})";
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
