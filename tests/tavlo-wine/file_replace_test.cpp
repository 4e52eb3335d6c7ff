// Replacing the settings while another program has them open, as Windows programs often do for
// a moment (the host reading them, an editor, a virus scanner).
#include <windows.h>

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

#include "config/file_replace.h"
#include "support.h"

namespace tavlo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Opened as the C runtime opens a file for reading: reading and writing shared, deletion not,
// which is what keeps a file from being replaced.
HANDLE OpenLikeAReader(const fs::path& path) {
    return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The text of the writer's temporary file beside `path`, or "" while there is none.
std::string TemporaryText(const fs::path& path) {
    for (const auto& entry : fs::directory_iterator(path.parent_path())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("." + path.filename().string() + ".", 0) == 0) return test::ReadFile(entry.path());
    }
    return "";
}

std::size_t FilesIn(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(WineFileReplace, WaitsForAReaderThatHasTheFileOpenAndThenReplacesIt) {
    test::TempDir dir;
    const auto path = dir.Path() / "tavlo.json";
    test::WriteFile(path, "old");
    HANDLE reader = OpenLikeAReader(path);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    auto writing = std::async(std::launch::async, [&] { ReplaceFileContents(path, "new\n"); });
    // Its new text is whole beside the file (the writer is about to move it over, or trying), or
    // the writer has given up.
    const bool reached = test::WaitFor(
        [&] { return writing.wait_for(0s) == std::future_status::ready || TemporaryText(path) == "new\r\n"; }, 60s);
    // A moment with the file still held, for the move to be tried and refused.
    std::this_thread::sleep_for(200ms);
    CloseHandle(reader);
    ASSERT_TRUE(reached) << "the writer neither ended nor wrote its temporary file";
    try {
        writing.get();
    } catch (const std::exception& e) {
        FAIL() << e.what();
    }
    EXPECT_EQ(test::ReadFile(path), "new\r\n");
    EXPECT_EQ(FilesIn(dir.Path()), 1u) << "a temporary file was left";
}

TEST(WineFileReplace, AFileHeldOpenForGoodIsReportedAndLeftAsItWas) {
    test::TempDir dir;
    const auto path = dir.Path() / "tavlo.json";
    test::WriteFile(path, "old");
    HANDLE reader = OpenLikeAReader(path);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    try {
        ReplaceFileContents(path, "new\n");
        ADD_FAILURE() << "the replace reported success";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to write config file at " + path.string());
    }
    CloseHandle(reader);
    EXPECT_EQ(test::ReadFile(path), "old");
    EXPECT_EQ(FilesIn(dir.Path()), 1u) << "a temporary file was left";
}

}  // namespace
}  // namespace tavlo
