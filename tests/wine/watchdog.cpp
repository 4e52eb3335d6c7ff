#include "tests/wine/watchdog.h"

#include <tlhelp32.h>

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

// This process's threads, from a snapshot of the system's.
std::vector<DWORD> ThreadsOfThisProcess() {
    std::vector<DWORD> threads;
    Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (snapshot.get() == INVALID_HANDLE_VALUE) return threads;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Thread32First(snapshot.get(), &entry); more; more = Thread32Next(snapshot.get(), &entry)) {
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) threads.push_back(entry.th32ThreadID);
    }
    return threads;
}

}  // namespace

void PrintThreadStacks() {
    // Wine's debugger attaches, prints each thread's stack and detaches; this thread is
    // suspended meanwhile, so it reads the debugger's output from a file afterwards. One command
    // per thread: a stack the debugger cannot walk ends that command only.
    const std::string commands = TempPath("wdc"), output = TempPath("wdo");
    {
        std::ofstream out(commands);
        out << std::hex << "attach 0x" << GetCurrentProcessId() << "\n";
        for (const DWORD thread : ThreadsOfThisProcess()) {
            out << "bt 0x" << thread << "\n";
        }
        out << "detach\nquit\n";
    }
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    Handle in(CreateFileA(commands.c_str(), GENERIC_READ, FILE_SHARE_READ, &inherit, OPEN_EXISTING, 0, nullptr));
    Handle out(CreateFileA(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr));
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in.get();
    startup.hStdOutput = out.get();
    startup.hStdError = out.get();
    PROCESS_INFORMATION process{};
    char commandLine[] = "winedbg.exe";
    if (in.get() == INVALID_HANDLE_VALUE || out.get() == INVALID_HANDLE_VALUE ||
        !CreateProcessA(nullptr, commandLine, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        std::fprintf(stderr, "(no stacks: the debugger could not be started, error %lu)\n", GetLastError());
        return;
    }
    Handle debugger(process.hProcess), debuggerThread(process.hThread);
    if (WaitForSingleObject(process.hProcess, 120000) != WAIT_OBJECT_0) {
        std::fprintf(stderr, "(the debugger did not end within two minutes; what it printed so far follows)\n");
    }
    out.reset();
    in.reset();
    std::ifstream text(output);
    for (std::string line; std::getline(text, line);) {
        // The debugger's prompts, without a terminal to answer them.
        while (line.rfind("Wine-dbg>", 0) == 0) line.erase(0, 9);
        if (!line.empty()) std::fprintf(stderr, "%s\n", line.c_str());
    }
    std::fflush(stderr);
    DeleteFileA(commands.c_str());
    DeleteFileA(output.c_str());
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
        const auto late = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - deadline);
        std::fprintf(stderr,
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
    testing::UnitTest::GetInstance()->listeners().Append(
        new ProgramWatchdog(std::chrono::seconds(std::atoi(seconds))));
    return true;
}();

}  // namespace
