#include "tests/wine/watchdog.h"

#include "tests/wine/process_threads.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

namespace {

struct HandleCloser {
    void operator()(HANDLE h) const {
        if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};
using Handle = std::unique_ptr<void, HandleCloser>;

std::string TempPath(const char* prefix) {
    char dir[MAX_PATH] = {}, path[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, dir);
    GetTempFileNameA(dir, prefix, 0, path);
    return path;
}

}  // namespace

void PrintThreadStacks() {
    // Wine's debugger attaches, prints each thread's stack and detaches. It writes straight to
    // this program's stderr, so what it has printed is kept even when ctest ends the program
    // while a slow debugger is still walking stacks (this thread is suspended meanwhile and
    // could not copy its output). One command per thread: a stack the debugger cannot walk
    // ends that command only. Its prompts ("Wine-dbg>") stay in the output: there is no
    // terminal to answer them.
    const std::string commands = TempPath("wdc");
    {
        std::ofstream out(commands);
        out << std::hex << "attach 0x" << GetCurrentProcessId() << "\n";
        for (const DWORD thread : ThreadsOfThisProcess()) {
            out << "bt 0x" << thread << "\n";
        }
        out << "detach\nquit\n";
    }
    std::fflush(stdout);
    std::fflush(stderr);
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    Handle in(CreateFileA(commands.c_str(), GENERIC_READ, FILE_SHARE_READ, &inherit, OPEN_EXISTING, 0, nullptr));
    HANDLE errCopy = nullptr;
    DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_ERROR_HANDLE), GetCurrentProcess(), &errCopy, 0, TRUE,
                    DUPLICATE_SAME_ACCESS);
    Handle err(errCopy);
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in.get();
    startup.hStdOutput = err.get();
    startup.hStdError = err.get();
    PROCESS_INFORMATION process{};
    char commandLine[] = "winedbg.exe";
    if (in.get() == INVALID_HANDLE_VALUE || !err ||
        !CreateProcessA(nullptr, commandLine, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        const DWORD error = GetLastError();
        in.reset();  // an open file cannot be deleted
        DeleteFileA(commands.c_str());
        std::fprintf(stderr, "(no stacks: the debugger could not be started, error %lu)\n", error);
        return;
    }
    Handle debugger(process.hProcess), debuggerThread(process.hThread);
    // Bounded only for a run by hand: under ctest its time-out comes first.
    if (WaitForSingleObject(process.hProcess, 300000) != WAIT_OBJECT_0) {
        std::fprintf(stderr, "\n(the debugger did not end within five minutes)\n");
    }
    std::fprintf(stderr, "\n");
    std::fflush(stderr);
    in.reset();
    DeleteFileA(commands.c_str());
}

Watchdog::Watchdog(std::chrono::seconds limit, bool perPhase)
    : limit(limit), perPhase(perPhase), deadline(std::chrono::steady_clock::now() + limit) {
    thread = std::thread([this] { watch(); });
}

Watchdog::~Watchdog() {
    {
        std::lock_guard lock(m);
        stopping = true;
    }
    changed.notify_all();
    thread.join();
}

void Watchdog::Phase(std::string name) {
    std::lock_guard lock(m);
    phase = std::move(name);
    if (perPhase) deadline = std::chrono::steady_clock::now() + limit;
}

void Watchdog::watch() {
    std::unique_lock lock(m);
    while (!stopping) {
        changed.wait_until(lock, deadline);
        if (stopping || std::chrono::steady_clock::now() < deadline) continue;
        const auto late =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - deadline);
        std::fprintf(
            stderr,
            "WATCHDOG: the test hung in \"%s\" (no end within %lld s, %lld ms late); the stacks of its threads:\n",
            phase.c_str(), static_cast<long long>(limit.count()), static_cast<long long>(late.count()));
        std::fflush(stderr);
        PrintThreadStacks();
        std::fprintf(stderr, "WATCHDOG: end of the stacks\n");
        std::fflush(stderr);
        TerminateProcess(GetCurrentProcess(), 3);
    }
}

namespace {

// The whole program's watchdog: ctest gives each test program KIVO_WATCHDOG_SECONDS, somewhat
// less than its own time-out, so that a hang is reported with the test it hung in.
class ProgramWatchdog : public testing::EmptyTestEventListener {
public:
    explicit ProgramWatchdog(std::chrono::seconds limit) : watchdog(limit, false) {}
    void OnTestStart(const testing::TestInfo& test) override {
        watchdog.Phase(std::string(test.test_suite_name()) + "." + test.name());
    }
    void OnTestEnd(const testing::TestInfo& test) override {
        watchdog.Phase(std::string("after ") + test.test_suite_name() + "." + test.name());
    }

private:
    Watchdog watchdog;
};

const bool installed = [] {
    const char* seconds = std::getenv("KIVO_WATCHDOG_SECONDS");
    if (!seconds || std::atoi(seconds) <= 0) return false;
    // The listener list owns it and deletes it after the last test.
    testing::UnitTest::GetInstance()->listeners().Append(new ProgramWatchdog(std::chrono::seconds(std::atoi(seconds))));
    return true;
}();

}  // namespace
