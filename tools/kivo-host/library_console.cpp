#include "library_console.h"

#include <thread>

LibraryConsole& LibraryConsole::Get() {
    // Never destroyed: its reader waits on the pipe for as long as the process lives.
    static LibraryConsole* console = new LibraryConsole;
    return *console;
}

LibraryConsole::LibraryConsole() : original(GetStdHandle(STD_OUTPUT_HANDLE)) {
    HANDLE write = nullptr;
    if (!CreatePipe(&pipe, &write, nullptr, 1 << 16)) return;
    SetStdHandle(STD_OUTPUT_HANDLE, write);
    std::thread([this] { read(); }).detach();
}

void LibraryConsole::read() {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        if (keep) {
            std::lock_guard guard(lock);
            text.append(buffer, got);
        }
        DWORD written = 0;
        if (passOn && original != nullptr && original != INVALID_HANDLE_VALUE)
            WriteFile(original, buffer, got, &written, nullptr);
    }
}

std::string LibraryConsole::Text() const {
    std::lock_guard guard(lock);
    return text;
}

std::size_t LibraryConsole::Count(const std::string& part) const {
    // Counted in place: waits poll this every few milliseconds, and the text grows all day long.
    std::lock_guard guard(lock);
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}
