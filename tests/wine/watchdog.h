#pragma once
// Ends a test program that hangs with a clear message instead of letting ctest's time-out end it
// without a word: the phase it hung in and the stacks of all its threads.
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

// Writes the stacks of every thread of this process to stderr, as Wine's debugger shows them
// (function names where the modules have symbols, module and offset otherwise). Does nothing
// where no such debugger runs.
void PrintThreadStacks();

class Watchdog {
public:
    // With `perPhase`, the limit counts from the start of the current phase, so a hang costs no
    // more than one phase's limit; otherwise from the watchdog's start, and Phase only names
    // where the program is.
    explicit Watchdog(std::chrono::seconds limit, bool perPhase = true);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    void Phase(std::string name);

private:
    void watch();

    const std::chrono::seconds limit;
    const bool perPhase;
    std::chrono::steady_clock::time_point deadline;
    std::mutex m;
    std::condition_variable changed;
    bool stopping = false;
    std::string phase = "start";
    std::thread thread;
};
