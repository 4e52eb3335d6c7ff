/*
 * Loads kivo.dll once, resolves its exports into one shared table, and gives the tests ways to
 * drive the library and see what it did. Settings travel through files: the text goes to a newly
 * numbered file, the path goes to KIVOConfigUpdate, and the helpers then poll the library's
 * console text for the record that ends that update. The console capture must exist before the
 * library is loaded, and the log waits all read from it. The rest inspects the process from
 * outside the library: temporary files, threads by the module they started in, open handles and
 * top-level windows.
 */
#include "kivo_library.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "desk.h"
#include "process_threads.h"

namespace fs = std::filesystem;

namespace {

template <typename Fn>
void resolve(HMODULE module, Fn& fn, const char* name) {
    // The detour through void* keeps the compiler from warning about a cast between unrelated
    // function pointer types.
    fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    if (fn == nullptr) throw std::runtime_error(std::string("missing export ") + name);
}

}  // namespace

// The local static makes the first caller do the loading while other threads wait for it. If a
// step throws, the static stays uninitialised and the next call tries again from the start.
// KivoLibrary has no destructor that unloads the module, so the pointers stay usable after the
// tests are done with them.
KivoLibrary& KivoLibrary::Get() {
    static KivoLibrary lib = [] {
        KivoLibrary l;
        // The library's console sink takes the standard output it finds when logging is set up.
        LibraryConsole::Get();
        l.module = LoadLibraryW(L"kivo.dll");
        if (l.module == nullptr) throw std::runtime_error("LoadLibrary(kivo.dll) failed");
// The one name serves as both the field and the export string, so a field must be spelled exactly
// like its export. A new export needs a field in the struct and a line here.
#define KIVO_RESOLVE(name) resolve(l.module, l.name, #name)
        KIVO_RESOLVE(SetupLogging);
        KIVO_RESOLVE(IsReleaseBuild);
        KIVO_RESOLVE(KIVOInit);
        KIVO_RESOLVE(KIVOHello);
        KIVO_RESOLVE(KIVOTerminate);
        KIVO_RESOLVE(KIVOIncreaseMagnification);
        KIVO_RESOLVE(KIVODecreaseMagnification);
        KIVO_RESOLVE(KIVOSetColorScheme);
        KIVO_RESOLVE(KIVOSwitchMagnificationWindow);
        KIVO_RESOLVE(KIVOResizeMagnificationWindows);
        KIVO_RESOLVE(KIVOSetTrackingRectangle);
        KIVO_RESOLVE(KIVOConfigUpdate);
        KIVO_RESOLVE(KIVOSetHighlighterFocus);
        KIVO_RESOLVE(KIVOSetHighlighterNavigator);
        KIVO_RESOLVE(KIVOSetHighlighterBrowseMode);
        KIVO_RESOLVE(KIVOSetHighlighterFocusNavigator);
        KIVO_RESOLVE(OverlaySingleSetup);
        KIVO_RESOLVE(OverlaySingleTerminate);
        KIVO_RESOLVE(OverlaySingleConfigUpdate);
        KIVO_RESOLVE(OverlaySingleSetHighlighterFocus);
        KIVO_RESOLVE(OverlaySingleSetHighlighterNavigator);
        KIVO_RESOLVE(OverlaySingleSetHighlighterBrowseMode);
        KIVO_RESOLVE(OverlaySingleSetHighlighterFocusNavigator);
#undef KIVO_RESOLVE
        return l;
    }();
    return lib;
}

fs::path UseOwnTempDirectory(const std::string& name) {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    const fs::path dir = fs::path(base) / fmt::format("kivo-test-{}-{}", name, GetCurrentProcessId());
    // Wine reuses process ids across sessions: start from an empty directory.
    fs::remove_all(dir);
    fs::create_directories(dir);
    // GetTempPathW looks at TMP first, then TEMP. Code that asked for the temporary path before
    // this point keeps the old one, so call this before the library or WriteSettingsFile needs it.
    SetEnvironmentVariableW(L"TMP", dir.wstring().c_str());
    SetEnvironmentVariableW(L"TEMP", dir.wstring().c_str());
    return dir;
}

std::vector<fs::path> LogFiles(const fs::path& directory) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(directory)) {
        const auto name = entry.path().filename().string();
        // rfind with position 0 can match only at the start, so this is a prefix test:
        // "kivo_1.log" is taken, "settings-0.json" is not.
        if (name.rfind("kivo_", 0) == 0 && entry.path().extension() == ".log") files.push_back(entry.path());
    }
    return files;
}

// A file that cannot be opened reads as an empty string, which lets WaitForText start before the
// file exists. Binary mode keeps line ends as written.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFile(const fs::path& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

bool WaitForText(const fs::path& file, const std::string& text, std::chrono::milliseconds timeout) {
    return WaitUntil([&] { return ReadFile(file).find(text) != std::string::npos; }, timeout);
}

std::size_t CountOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    // The search resumes one character after each match, so overlapping matches count: "aa" occurs
    // three times in "aaaa".
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

std::string WriteSettingsFile(const std::string& settings) {
    // Atomic, so that calls from several threads still get different names: settings-0.json,
    // settings-1.json and so on.
    static std::atomic<int> counter{0};
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const fs::path file = fs::path(temp) / ("settings-" + std::to_string(counter.fetch_add(1)) + ".json");
    WriteFile(file, settings);
    return file.string();
}

bool WaitForSettingsUpdate(const std::string& path, std::chrono::milliseconds timeout) {
    return WaitForLog("Settings update from " + path + " ended", 1, timeout);
}

bool ApplySettingsFile(const std::string& path, std::chrono::milliseconds timeout) {
    Kivo().KIVOConfigUpdate(path.c_str());
    return WaitForSettingsUpdate(path, timeout);
}

bool ApplySettings(const std::string& settings, const std::function<bool()>& applied,
                   std::chrono::milliseconds timeout) {
    // Each file is new, so the update that ends can only be this request's.
    if (!ApplySettingsFile(WriteSettingsFile(settings), timeout)) return false;
    // This wait gets the full timeout again, so the whole call can take about twice `timeout`.
    return !applied || WaitUntil(applied, timeout);
}

bool ApplySettings(const nlohmann::json& settings, const std::function<bool()>& applied,
                   std::chrono::milliseconds timeout) {
    return ApplySettings(settings.dump(2), applied, timeout);
}

bool ApplySettingsAndLog(const std::string& settings, const std::string& text) {
    // Counted before the request, since the update may log the text before ApplySettings returns.
    // With 2 earlier occurrences the wait is for the third.
    const std::size_t before = LogCount(text);
    return ApplySettings(settings) && WaitForLog(text, before + 1);
}

bool ApplySettingsAndLog(const nlohmann::json& settings, const std::string& text) {
    return ApplySettingsAndLog(settings.dump(2), text);
}

bool WaitForLog(const std::string& text, std::size_t count, std::chrono::milliseconds timeout) {
    // At least `count`, not exactly: several records can arrive between two polls.
    return WaitUntil([&] { return LibraryConsole::Get().Count(text) >= count; }, timeout);
}

std::size_t LogCount(const std::string& text) { return LibraryConsole::Get().Count(text); }

std::size_t ThreadCount() { return ThreadsOfThisProcess().size(); }

namespace {

std::string StartModule(HANDLE thread) {
    using QueryThread = LONG(WINAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
    static const auto query = reinterpret_cast<QueryThread>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread")));
    constexpr int startAddressClass = 9;  // ThreadQuerySetWin32StartAddress
    PVOID start = nullptr;
    // Any status other than 0 gives "unknown", which LibraryThreadCount counts as a library
    // thread.
    if (query == nullptr || query(thread, startAddressClass, &start, sizeof(start), nullptr) != 0) return "unknown";
    HMODULE module = nullptr;
    // The first flag makes the second argument an address inside a module instead of a name. The
    // other takes no reference, so there is nothing to free and looking at a thread does not keep
    // its module loaded.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(start), &module))
        return "none";
    char path[MAX_PATH] = {};
    GetModuleFileNameA(module, path, MAX_PATH);
    std::string name = path;
    name = name.substr(name.find_last_of("\\/") + 1);
    // A path ending in "\kivo.dll" became "kivo.dll" above and is now "kivo". Case is kept, and
    // LibraryThreadCount compares exactly.
    return name.substr(0, name.find_last_of('.'));
}

}  // namespace

std::vector<ProcessThread> ProcessThreads() {
    std::vector<ProcessThread> threads;
    for (const DWORD id : ThreadsOfThisProcess()) {
        // A thread can end between the listing and OpenThread; it then stays in the result as
        // "unknown".
        ProcessThread t{id, "unknown", ""};
        if (HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, id)) {
            t.module = StartModule(thread);
            t.description = ThreadDescription(thread);
            CloseHandle(thread);
        }
        threads.push_back(std::move(t));
    }
    return threads;
}

std::size_t LibraryThreadCount() {
    const auto threads = ProcessThreads();
    return static_cast<std::size_t>(std::count_if(threads.begin(), threads.end(), [](const ProcessThread& t) {
        return t.module == "kivo" || t.module == "magnification" || t.module == "unknown";
    }));
}

std::string DescribeThreads() {
    std::string text;
    for (const ProcessThread& t : ProcessThreads())
        text += fmt::format("thread {} {}{}{}\n", t.id, t.module, t.description.empty() ? "" : " ", t.description);
    return text;
}

std::size_t HandleCount() {
    DWORD handles = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &handles) && handles > 0) return handles;
    // Wine answers 0 there but keeps the system handle table (SystemHandleInformation).
    struct Entry {
        USHORT ownerPid;  // low 16 bits of the process id
        USHORT backTraceIndex;
        UCHAR objectType;
        UCHAR attributes;
        USHORT handle;
        void* object;
        ULONG access;
    };
    struct Table {
        ULONG count;
        // Declared with one element, but `count` entries follow in the buffer.
        Entry entries[1];
    };
    using QueryFn = LONG(WINAPI*)(int, void*, ULONG, ULONG*);
    const auto query = reinterpret_cast<QueryFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    std::vector<unsigned char> buffer(1 << 20);
    for (;;) {
        ULONG needed = 0;
        const LONG status = query(16, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
        // This status is handled as a buffer that is too small. The size at least doubles, from 1
        // MiB to 2 MiB, or goes to `needed` plus some room for handles opened before the next
        // call. Once the buffer has reached 256 MiB the status falls through to the check below
        // and the result is 0.
        if (status == static_cast<LONG>(0xC0000004) && buffer.size() < (256u << 20)) {
            buffer.resize(std::max<std::size_t>(buffer.size() * 2, needed + 4096));
            continue;
        }
        if (status < 0) return 0;
        break;
    }
    const auto* table = reinterpret_cast<const Table*>(buffer.data());
    // Cut to 16 bits to match ownerPid: process id 70000 compares as 4464.
    const auto pid = static_cast<USHORT>(GetCurrentProcessId());
    std::size_t count = 0;
    for (ULONG i = 0; i < table->count; ++i) {
        if (table->entries[i].ownerPid == pid) ++count;
    }
    return count;
}

std::vector<HWND> TopLevelWindowsOfClass(const wchar_t* className) {
    struct Search {
        const wchar_t* className;
        std::vector<HWND> found;
    } search{className, {}};
    // EnumWindows returns only after the last callback, so `search` can live on this stack frame.
    EnumWindows(
        [](HWND hwnd, LPARAM context) CALLBACK -> BOOL {
            auto* s = reinterpret_cast<Search*>(context);
            wchar_t name[256];
            DWORD pid = 0;
            GetWindowThreadProcessId(hwnd, &pid);
            // The enumeration covers other processes too, hence the process id check. The class
            // name must match whole and in the same case.
            if (pid == GetCurrentProcessId() && GetClassNameW(hwnd, name, 256) && wcscmp(name, s->className) == 0) {
                s->found.push_back(hwnd);
            }
            // FALSE would end the enumeration at this window.
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}
