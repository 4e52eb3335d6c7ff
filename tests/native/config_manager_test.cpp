/*
 * Runs a ConfigManager on files in a temporary directory and checks which JSON document reaches
 * its callback and what is logged. The fixture gives a test its own directory, manager and log
 * capture, and its callback saves the document in `applied` before reading the key "kivo". A test
 * writes a file, passes its path to CheckForUpdates, then compares `applied` and the captured
 * records. ApplyStoredConfig hands over the stored document again, which shows what the manager
 * kept.
 */
#include "kivo/config/config_manager.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "log_capture.h"

namespace fs = std::filesystem;
using spdlog::level::err;
using spdlog::level::warn;

class ConfigManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Per process and test: several test runs may share the temporary directory.
        dir = fs::temp_directory_path() / ("kivo-config-" + std::to_string(getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A directory that already exists is accepted, so leftovers from a run with the same
        // process id do not stop the test.
        fs::create_directories(dir);
        manager.SetCallback([this](const nlohmann::json& settings) {
            // Saved before the checked read below: when at() throws, the rejected document is
            // already in `applied` and a test can still look at it.
            applied.push_back(settings);
            // A consumer reads its keys with checked access, as the library's do.
            (void)settings.at("kivo");
        });
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path write(const std::string& name, const std::string& content) {
        const auto path = dir / name;
        // The temporary stream is closed at the end of this statement, so the content is on disk
        // before the path is returned. Binary mode keeps the bytes as given, and writing to a name
        // again replaces the earlier content.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // Declared before the manager, so the capturing logger is in place when the manager is
    // constructed and is restored after the manager is destroyed.
    LogCapture log;
    fs::path dir;
    ConfigManager manager;
    std::vector<nlohmann::json> applied;
};

TEST_F(ConfigManagerTest, ValidFileIsParsedStoredAndApplied) {
    manager.CheckForUpdates(write("a.json", R"({"kivo": {"engine": "multiwindow"}})"));
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0]["kivo"]["engine"], "multiwindow");
    // The capture accepts records from trace level up, so an empty list means that a successful
    // load logs nothing.
    EXPECT_TRUE(log.sink->Records().empty());

    // Re-applying hands over the same document without reading the file.
    fs::remove(dir / "a.json");
    manager.ApplyStoredConfig();
    ASSERT_EQ(applied.size(), 2u);
    EXPECT_EQ(applied[1], applied[0]);
}

TEST_F(ConfigManagerTest, MissingFileOrDirectoryIsReportedAndNothingApplied) {
    manager.CheckForUpdates(dir / "missing.json");
    // A directory exists but is no file to read; it is reported with the same message as a missing
    // path.
    manager.CheckForUpdates(dir);
    EXPECT_TRUE(applied.empty());
    const auto records = log.sink->Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].level, warn);
    EXPECT_EQ(records[0].message, "Failed to find config file: " + (dir / "missing.json").generic_string());
    EXPECT_EQ(records[1].message, "Failed to find config file: " + dir.generic_string());
    EXPECT_EQ(records[0].function, "ConfigManager::CheckForUpdates");
}

TEST_F(ConfigManagerTest, TextThatIsNotStrictJsonKeepsAndReappliesThePreviousDocument) {
    manager.CheckForUpdates(write("good.json", R"({"kivo": {"n": 1}})"));
    const std::vector<std::string> broken = {
        "",                                   // empty file
        R"({"kivo": {"n": 2}} // comment)",   // comments are not allowed
        R"({"kivo": {"n": 2}} trailing)",     // nothing but white space may follow
        R"({"kivo": )",                       // cut short
        "\xEF\xBB\xBF{\"kivo\": {\"n\": 2}}"  // a byte order mark is accepted by the parser
    };
    for (std::size_t i = 0; i < broken.size(); ++i) {
        SCOPED_TRACE(i);
        // A failed parse still applies the stored document once, so the list is emptied to count
        // this round's apply alone.
        applied.clear();
        manager.CheckForUpdates(write("bad.json", broken[i]));
        ASSERT_EQ(applied.size(), 1u);
        // The last text is the one that parses, and it must stay last: once n = 2 is stored, a
        // broken text after it would reapply 2, not 1.
        if (i + 1 == broken.size()) {
            EXPECT_EQ(applied[0]["kivo"]["n"], 2);
        } else {
            EXPECT_EQ(applied[0]["kivo"]["n"], 1);
            EXPECT_TRUE(log.sink->Contains(err, "Failed to parse config file: "));
        }
    }
}

TEST_F(ConfigManagerTest, FirstFileThatDoesNotParseAppliesNullWhichConsumersReject) {
    manager.CheckForUpdates(write("bad.json", "not json"));
    ASSERT_EQ(applied.size(), 1u);
    // Nothing was stored before, so the callback receives null; at() throws on null, which gives
    // the second error record below.
    EXPECT_TRUE(applied[0].is_null());
    EXPECT_TRUE(log.sink->Contains(err, "Failed to parse config file: "));
    EXPECT_TRUE(log.sink->Contains(err, "Failed to apply config: "));
}

TEST_F(ConfigManagerTest, DocumentWithoutKivoIsStoredThenReplacedByTheNextValidOne) {
    manager.CheckForUpdates(write("a.json", R"({"other": 1})"));
    EXPECT_TRUE(
        log.sink->Contains(err, "Failed to apply config: [json.exception.out_of_range.403] key 'kivo' not found"));
    const auto records = log.sink->Records();
    // The test called CheckForUpdates, yet the record names ApplyStoredConfig: loading a file ends
    // in the same apply step.
    EXPECT_EQ(records.back().function, "ConfigManager::ApplyStoredConfig");

    manager.CheckForUpdates(write("b.json", R"({"kivo": {}})"));
    applied.clear();
    manager.ApplyStoredConfig();
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_TRUE(applied[0].contains("kivo"));
}

TEST_F(ConfigManagerTest, WithoutCallbackTheApplyFailsAndIsLogged) {
    ConfigManager bare;
    // Calling an empty std::function throws, and the exception ends in the log instead of reaching
    // this caller.
    bare.CheckForUpdates(write("a.json", R"({"kivo": {}})"));
    EXPECT_TRUE(log.sink->Contains(err, "Failed to apply config: bad_function_call"));
}

TEST_F(ConfigManagerTest, LargeFileIsReadWhole) {
    // About 50 MB: one long string member beside the settings.
    std::string big = R"({"kivo": {"n": 3}, "padding": ")";
    // The padding sits inside the object, so a read that stopped early would lose the closing
    // quote and brace and fail to parse.
    big.append(50u * 1024 * 1024, 'x');
    big += "\"}";
    manager.CheckForUpdates(write("big.json", big));
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0]["kivo"]["n"], 3);
}

TEST_F(ConfigManagerTest, DeeplyNestedArraysDoNotCrash) {
    std::string nested(100000, '[');
    nested += std::string(100000, ']');
    int calls = 0;
    // Counts only: copying a document this deep would itself recurse.
    manager.SetCallback([&calls](const nlohmann::json& settings) {
        // Counted before at() throws: the document is an array, so the call is made once and then
        // fails.
        ++calls;
        (void)settings.at("kivo");
    });
    manager.CheckForUpdates(write("deep.json", nested));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(log.sink->Contains(err, "Failed to apply config: "));
}
