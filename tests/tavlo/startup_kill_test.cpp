// The program killed outright while it rewrites its settings at start-up: the file must hold
// either what it held or the whole rewrite, never a part, and what the cut-short write leaves
// beside it must not pile up.
#include <gtest/gtest.h>

#include <iostream>
#include <random>
#include <regex>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "config/config.h"
#include "support.h"

#ifdef _WIN32
#include "win_desk.h"
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include "x_display.h"

extern char** environ;
#endif

namespace tavlo {
namespace {

using namespace std::chrono_literals;
using test::WaitFor;
namespace fs = std::filesystem;

constexpr int kRuns = 30;

#ifdef _WIN32

// tavlo.exe in DIR/run (so it reads DIR/tavlo.json), its log in DIR/logs.
class StartedViewer {
public:
    explicit StartedViewer(const fs::path& dir)
        : program(test::ProgramFolder() / "tavlo.exe", dir / "run", dir / "logs") {}
    void Kill() { program.Kill(); }

private:
    test::Program program;
};

// Signals once something is created in a folder.
class CreationWatch {
public:
    explicit CreationWatch(const fs::path& dir)
        : change(FindFirstChangeNotificationW(dir.c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME)) {}
    ~CreationWatch() {
        if (change != INVALID_HANDLE_VALUE) FindCloseChangeNotification(change);
    }
    CreationWatch(const CreationWatch&) = delete;
    CreationWatch& operator=(const CreationWatch&) = delete;
    bool Wait(std::chrono::milliseconds limit) {
        return change != INVALID_HANDLE_VALUE &&
               WaitForSingleObject(change, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
    }

private:
    HANDLE change;
};

// The program writes its settings in text mode.
std::string AsWritten(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

#else

// The program in DIR/run (so it reads DIR/tavlo.json), its log in DIR/logs, output dropped.
class StartedViewer {
public:
    explicit StartedViewer(const fs::path& dir) {
        const std::string run = (dir / "run").string();
        const std::string tmp = "TMPDIR=" + (dir / "logs").string();
        std::vector<char*> env;
        for (char** e = environ; *e != nullptr; ++e)
            if (std::string(*e).rfind("TMPDIR=", 0) != 0) env.push_back(*e);
        env.push_back(const_cast<char*>(tmp.c_str()));
        env.push_back(nullptr);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        pid = ::fork();
        if (pid == 0) {
            ::dup2(null, 1);
            ::dup2(null, 2);
            if (::chdir(run.c_str()) != 0) ::_exit(127);
            const char* argv[] = {TAVLO_BINARY, nullptr};
            ::execve(TAVLO_BINARY, const_cast<char* const*>(argv), env.data());
            ::_exit(127);
        }
        ::close(null);
    }
    ~StartedViewer() { Kill(); }
    StartedViewer(const StartedViewer&) = delete;
    StartedViewer& operator=(const StartedViewer&) = delete;
    void Kill() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
    }

private:
    pid_t pid = -1;
};

// Signals once something is created in a folder.
class CreationWatch {
public:
    explicit CreationWatch(const fs::path& dir) : watch(::inotify_init1(IN_CLOEXEC)) {
        ::inotify_add_watch(watch, dir.c_str(), IN_CREATE);
    }
    ~CreationWatch() { ::close(watch); }
    CreationWatch(const CreationWatch&) = delete;
    CreationWatch& operator=(const CreationWatch&) = delete;
    bool Wait(std::chrono::milliseconds limit) {
        pollfd ready{watch, POLLIN, 0};
        return ::poll(&ready, 1, static_cast<int>(limit.count())) == 1;
    }

private:
    int watch;
};

std::string AsWritten(const std::string& text) { return text; }

#endif

// Everything beside the settings file but the program's folder and its logs.
std::vector<std::string> Strays(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name != "tavlo.json" && name != "run" && name != "logs") names.push_back(name);
    }
    return names;
}

class StartUpKill : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::HaveDisplay()) GTEST_SKIP() << "no X display";
    }
};

TEST_F(StartUpKill, TheSettingsAreWholeAfterEveryKillAndStaleTemporaryFilesGo) {
    test::TempDir dir;
    fs::create_directories(dir.Path() / "run");
    fs::create_directories(dir.Path() / "logs");
    const auto path = dir.Path() / "tavlo.json";
    // "max-webcam-index" 3 on a machine without cameras: every start rewrites it to -1.
    const std::string original = R"({"webcam-index": 0, "max-webcam-index": 3, "unknown": ["kept", 1],
      "window": {"x": 10, "y": 20, "width": 320, "height": 240},
      "transformations": {"color_offset": {"v0": 0, "v1": 0}, "inverse": false, "grayscale": false, "brightness": 0, "contrast": 0}})";
    auto rewrittenDoc = nlohmann::json::parse(original);
    rewrittenDoc["max-webcam-index"] = -1;
    const std::string rewritten = AsWritten(Config::Serialise(rewrittenDoc));

    // One whole start first, to know how long the way to the rewrite is here.
    test::WriteFile(path, original);
    auto started = std::chrono::steady_clock::now();
    {
        StartedViewer first(dir.Path());
        ASSERT_TRUE(WaitFor([&] { return test::ReadFile(path) == rewritten; }, 60s)) << test::ReadFile(path);
    }
    const auto toRewrite =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);

    const unsigned seed = std::random_device{}();
    std::cout << "seed " << seed << ", rewrite reached after about " << toRewrite.count() << " us" << std::endl;
    std::mt19937 rng(seed);
    const std::regex ownTemporary(R"(\.tavlo\.json\.[0-9a-f]{14}\.tmp)");
    int keptOriginal = 0, tookRewrite = 0, caughtWriting = 0, leftTemporary = 0;
    for (int run = 0; run < kRuns; ++run) {
        test::WriteFile(path, original);
        CreationWatch watch(dir.Path());
        StartedViewer program(dir.Path());
        if (run % 2 == 0) {
            // Anywhere from the start to a little past the rewrite.
            std::this_thread::sleep_for(
                std::chrono::microseconds(std::uniform_int_distribution<long>(0, toRewrite.count() * 5 / 4)(rng)));
        } else {
            // Right as a file is created beside the settings (its temporary file), or a few
            // moments into the write.
            caughtWriting += watch.Wait(60s);
            std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(rng)));
        }
        program.Kill();
        const std::string now = test::ReadFile(path);
        keptOriginal += now == original;
        tookRewrite += now == rewritten;
        EXPECT_TRUE(now == original || now == rewritten) << "run " << run << " left:\n" << now;
        for (const auto& name : Strays(dir.Path()))
            EXPECT_TRUE(std::regex_match(name, ownTemporary)) << "run " << run << " left " << name;
    }
    leftTemporary = static_cast<int>(Strays(dir.Path()).size());
    std::cout << fmt::format(
                     "{} kills: original kept {}, rewrite whole {}, caught while writing {}, temporary files left {}",
                     kRuns, keptOriginal, tookRewrite, caughtWriting, leftTemporary)
              << std::endl;

    // A later start clears what a killed one left, once it is old enough not to be another
    // instance's write in progress; a fresh one of another writer stays.
    for (const auto& name : Strays(dir.Path()))
        fs::last_write_time(dir.Path() / name, fs::file_time_type::clock::now() - 10min);
    const auto fresh = dir.Path() / ".tavlo.json.0123456789abcd.tmp";
    test::WriteFile(fresh, "another writer's");
    test::WriteFile(path, original);
    StartedViewer last(dir.Path());
    EXPECT_TRUE(WaitFor([&] { return test::ReadFile(path) == rewritten && Strays(dir.Path()).size() == 1; }, 60s))
        << fmt::format("{}", fmt::join(Strays(dir.Path()), ", "));
    last.Kill();
    EXPECT_EQ(test::ReadFile(fresh), "another writer's");
}

}  // namespace
}  // namespace tavlo
