#include "soak.h"

#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace soak {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds samplePeriod{10};
// A round may take this many times as long as the first one before the watchdog calls it hung;
// never less than the floor (a loaded machine slows every round down).
constexpr double hangFactor = 5.0;
constexpr std::chrono::seconds hangFloor{120};
constexpr std::chrono::seconds firstRoundLimit{600};

struct Sample {
    std::uint64_t commitKiB = 0;
    std::uint64_t privateKiB = 0;
    unsigned long handles = 0;
    unsigned long threads = 0;
};

// The system's handle table (NtQuerySystemInformation, SystemHandleInformation) filtered to this
// process: Wine answers GetProcessHandleCount with 0 but keeps this table.
unsigned long countOwnHandles() {
    struct HandleEntry {
        USHORT ownerPid;
        USHORT backTraceIndex;
        UCHAR objectType;
        UCHAR attributes;
        USHORT handle;
        void* object;
        ULONG access;
    };
    struct HandleTable {
        ULONG count;
        HandleEntry entries[1];
    };
    using QueryFn = LONG(WINAPI*)(int, void*, ULONG, ULONG*);
    static const auto query = reinterpret_cast<QueryFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    if (query == nullptr) return 0;
    constexpr int systemHandleInformation = 16;
    constexpr LONG infoLengthMismatch = static_cast<LONG>(0xC0000004);
    std::vector<unsigned char> buffer(1 << 20);
    for (;;) {
        ULONG needed = 0;
        const LONG status = query(systemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
        if (status == infoLengthMismatch && buffer.size() < (256u << 20)) {
            buffer.resize(std::max<std::size_t>(buffer.size() * 2, needed + 4096));
            continue;
        }
        if (status < 0) return 0;
        break;
    }
    const auto* table = reinterpret_cast<const HandleTable*>(buffer.data());
    // The short owner field holds the low 16 bits of the process id.
    const auto pid = static_cast<USHORT>(GetCurrentProcessId());
    unsigned long count = 0;
    for (ULONG i = 0; i < table->count; ++i) {
        if (table->entries[i].ownerPid == pid) ++count;
    }
    return count;
}

// Committed private memory of the process's own address space (its heaps included). Under Wine
// the commit charge above also counts what Wine's own Unix side allocates (graphics driver,
// window surfaces), which this does not.
std::uint64_t privateCommittedKiB() {
    std::uint64_t bytes = 0;
    MEMORY_BASIC_INFORMATION region{};
    const char* at = nullptr;
    while (VirtualQuery(at, &region, sizeof(region)) == sizeof(region)) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) bytes += region.RegionSize;
        const char* next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
        if (next <= at) break;
        at = next;
    }
    return bytes / 1024;
}

Sample takeSample() {
    Sample sample;
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof(counters);
    if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                             sizeof(counters))) {
        // Wine leaves PrivateUsage at 0 and reports the commit charge as PagefileUsage.
        sample.commitKiB = std::max(counters.PrivateUsage, counters.PagefileUsage) / 1024;
    }
    sample.privateKiB = privateCommittedKiB();
    DWORD handles = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &handles) && handles > 0) {
        sample.handles = handles;
    } else {
        sample.handles = countOwnHandles();
    }
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot != INVALID_HANDLE_VALUE) {
        THREADENTRY32 entry{};
        entry.dwSize = sizeof(entry);
        const DWORD pid = GetCurrentProcessId();
        for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
            if (entry.th32OwnerProcessID == pid) ++sample.threads;
        }
        CloseHandle(snapshot);
    }
    return sample;
}

// Standard output as the figures' own channel: the sampler thread, the rounds and the crash
// filter all print through here.
std::mutex printLock;

void figure(const char* format, ...) {
    std::lock_guard<std::mutex> lock(printLock);
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void printSample(const char* name, const Sample& s) {
    figure("soak_%s_commit %llu KiB", name, static_cast<unsigned long long>(s.commitKiB));
    figure("soak_%s_private %llu KiB", name, static_cast<unsigned long long>(s.privateKiB));
    figure("soak_%s_handles %lu handles", name, s.handles);
    figure("soak_%s_threads %lu threads", name, s.threads);
}

std::atomic<int> currentRound{0};
std::atomic<int> currentLine{0};

LONG WINAPI reportCrash(EXCEPTION_POINTERS* info) {
    figure("soak_crashed_round %d round", currentRound.load());
    figure("soak_crash_code %#lx code", static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode));
    std::fprintf(stderr, "kivo-host: soak round %d crashed\n", currentRound.load());
    return EXCEPTION_CONTINUE_SEARCH;
}

void printSummary();

// Samples every 10 s and watches that each round ends in time; stops when told.
class Sampler {
public:
    explicit Sampler(Clock::time_point start) : start_(start), thread_([this] { run(); }) {}
    ~Sampler() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    void RoundStarted(int round, Clock::duration limit) {
        std::lock_guard<std::mutex> lock(mutex_);
        round_ = round;
        roundStart_ = Clock::now();
        roundLimit_ = limit;
    }
    std::vector<Sample> Samples() {
        std::lock_guard<std::mutex> lock(mutex_);
        return samples_;
    }

private:
    void run() {
        auto next = start_ + samplePeriod;
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_) {
            wake_.wait_until(lock, std::min(next, Clock::now() + std::chrono::seconds(1)));
            if (stop_) break;
            const auto now = Clock::now();
            if (round_ > 0 && now - roundStart_ > roundLimit_) {
                const double ran = std::chrono::duration<double>(now - roundStart_).count();
                figure("soak_hung_round %d round", round_);
                figure("soak_hung_line %d line", currentLine.load());
                std::fprintf(
                    stderr,
                    "kivo-host (pid %lu): soak round %d has run for %.0f s without finishing, at script line %d; "
                    "stopping in 30 s (time to attach a debugger)\n",
                    GetCurrentProcessId(), round_, ran, currentLine.load());
                std::fflush(stderr);
                printSummary();
                Sleep(30000);
                TerminateProcess(GetCurrentProcess(), 3);
            }
            if (now < next) continue;
            const Sample sample = takeSample();
            samples_.push_back(sample);
            const auto t = std::chrono::duration_cast<std::chrono::seconds>(next - start_).count();
            char name[32];
            std::snprintf(name, sizeof(name), "t%04llds", static_cast<long long>(t));
            printSample(name, sample);
            next += samplePeriod;
        }
    }

    const Clock::time_point start_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    int round_ = 0;
    Clock::time_point roundStart_;
    Clock::duration roundLimit_{};
    std::vector<Sample> samples_;
    std::thread thread_;  // last: starts once the rest is set up
};

// What the rounds so far left behind; the watchdog prints it too before it ends the process.
struct Progress {
    std::mutex lock;
    Clock::time_point start;
    std::vector<Sample> afterRound;
    int scriptErrors = 0;
} progress;

void printSummary() {
    std::lock_guard<std::mutex> guard(progress.lock);
    const auto elapsed = std::chrono::duration<double>(Clock::now() - progress.start).count();
    const int rounds = static_cast<int>(progress.afterRound.size());
    const int scriptErrors = progress.scriptErrors;
    const auto& afterRound = progress.afterRound;
    figure("soak_rounds %d rounds", rounds);
    figure("soak_seconds %.0f s", elapsed);
    if (rounds == 0) return;
    figure("soak_round_seconds %.1f s", elapsed / rounds);
    figure("soak_script_errors %d lines", scriptErrors);
    // Round 1 warms up (first settings read, caches, the sample page's window): the figures
    // after it are the base, those after the last round show what stayed behind.
    const Sample& first = afterRound.front();
    const Sample& last = afterRound.back();
    printSample("after_round_1", first);
    printSample("after_last_round", last);
    figure("soak_growth_commit %lld KiB",
           static_cast<long long>(last.commitKiB) - static_cast<long long>(first.commitKiB));
    figure("soak_growth_private %lld KiB",
           static_cast<long long>(last.privateKiB) - static_cast<long long>(first.privateKiB));
    figure("soak_growth_handles %ld handles", static_cast<long>(last.handles) - static_cast<long>(first.handles));
    figure("soak_growth_threads %ld threads", static_cast<long>(last.threads) - static_cast<long>(first.threads));
    if (rounds > 1) {
        figure("soak_growth_commit_per_round %.1f KiB",
               static_cast<double>(static_cast<long long>(last.commitKiB) - static_cast<long long>(first.commitKiB)) /
                   (rounds - 1));
        figure("soak_growth_handles_per_round %.2f handles",
               static_cast<double>(static_cast<long>(last.handles) - static_cast<long>(first.handles)) / (rounds - 1));
    }
}

void pumpFor(std::chrono::milliseconds duration) {
    const auto end = Clock::now() + duration;
    while (Clock::now() < end) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

}  // namespace

void NoteLine(int number) { currentLine.store(number); }

void SilenceLibraryConsole() {
    // This process's C runtime keeps the handle it started with; the library's console sink
    // takes the process's standard output handle when it is created.
    const HANDLE nul = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                   nullptr);
    if (nul != INVALID_HANDLE_VALUE) SetStdHandle(STD_OUTPUT_HANDLE, nul);
}

int Run(double seconds, const std::string& script, const std::function<int(std::istream&)>& runRound) {
    SetUnhandledExceptionFilter(reportCrash);
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    progress.start = start;
    Clock::duration firstRound{};
    int scriptErrors = 0;
    {
        Sampler sampler(start);
        do {
            const int round = currentRound.load() + 1;
            currentRound.store(round);
            const auto limit = round == 1 ? Clock::duration(firstRoundLimit)
                                          : std::max<Clock::duration>(
                                                hangFloor,
                                                std::chrono::duration_cast<Clock::duration>(firstRound * hangFactor));
            sampler.RoundStarted(round, limit);
            const auto roundStart = Clock::now();
            std::istringstream text(script);
            scriptErrors += runRound(text);
            if (round == 1) firstRound = Clock::now() - roundStart;
            // Lets the windows the round closed go and the library's short-lived threads end
            // before the figures between two sessions are taken.
            pumpFor(std::chrono::milliseconds(500));
            const Sample sample = takeSample();
            std::lock_guard<std::mutex> guard(progress.lock);
            progress.afterRound.push_back(sample);
            progress.scriptErrors = scriptErrors;
        } while (Clock::now() < end);
    }
    printSummary();
    return scriptErrors == 0 ? 0 : 1;
}

}  // namespace soak
