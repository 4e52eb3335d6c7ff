#pragma once
// What the library writes to its console, read as it is written. The library's log file is
// flushed only at error records, but its console sink writes every record at once: this
// process's standard output becomes a pipe read here, before the library is loaded (so the sink
// that SetupLogging makes writes into it), and what is read is passed on to the original
// standard output. Records read "[level] message". The reference host and the Wine tests both
// watch the library through it.
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>

class LibraryConsole {
public:
    // Made at the first call, which must come before the library sets up logging.
    static LibraryConsole& Get();
    std::string Text() const;
    // How many times `part` has been written so far.
    std::size_t Count(const std::string& part) const;
    // Whether what is read goes on to the original standard output (by default it does).
    void PassOn(bool on) { passOn = on; }
    // Whether what is read is kept for Text and Count (by default it is). The kept text is this
    // process's memory: a measure of the library's memory turns keeping off.
    void Keep(bool on) { keep = on; }

private:
    LibraryConsole();
    void read();
    mutable std::mutex lock;
    std::string text;
    HANDLE pipe = nullptr;
    HANDLE original = nullptr;
    std::atomic<bool> passOn{true};
    std::atomic<bool> keep{true};
};
