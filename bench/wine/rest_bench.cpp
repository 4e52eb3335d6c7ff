// What the library costs while nothing changes: the pointer still, no settings request, no
// rectangle. For each setting below the library is left alone for a while and every thread of
// this process is measured with GetThreadTimes. Threads that ran before KIVOInit are the host's
// and left out; the rest are summed as "kivo" (the library's own threads), "stand_in" (the test
// stand-in's full-screen painter, told by its window class) and, by the module they started in,
// the system's threads the library caused (for example Direct3D's command thread "wined3d"
// behind the overlay). Figures are percent of one core, "name value unit" per line.
// The magnifier controls are painted on the library's window thread, so with windowed
// magnification the "kivo" figure includes the stand-in's painting, which the system does on
// Windows. Arguments (optional): seconds at rest per setting, 10 by default.
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/wine/desk.h"
#include "tests/wine/kivo_library.h"

using nlohmann::json;

namespace {

using QueryThread = LONG(WINAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
constexpr int threadQuerySetWin32StartAddress = 9;

// The module a thread started in, by its start address; "unknown" where the system does not say.
std::string startModule(HANDLE thread) {
    static const auto query =
        reinterpret_cast<QueryThread>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread"));
    PVOID start = nullptr;
    if (query == nullptr || query(thread, threadQuerySetWin32StartAddress, &start, sizeof(start), nullptr) != 0)
        return "unknown";
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(start), &module))
        return "unknown";
    char path[MAX_PATH] = {};
    GetModuleFileNameA(module, path, MAX_PATH);
    std::string name = path;
    name = name.substr(name.find_last_of("\\/") + 1);
    return name.substr(0, name.find_last_of('.'));
}

// Threads of the C runtime start in msvcrt, the library's and the stand-in's alike: the
// stand-in's painter is the one that owns its full-screen window.
// The class of the first top-level window a thread owns, or "".
std::string windowClassOf(DWORD threadId) {
    char name[64] = {};
    EnumThreadWindows(
        threadId,
        [](HWND hwnd, LPARAM found) -> BOOL {
            GetClassNameA(hwnd, reinterpret_cast<char*>(found), 64);
            return FALSE;
        },
        reinterpret_cast<LPARAM>(name));
    return name;
}

std::string owner(DWORD threadId, HANDLE thread) {
    const std::string module = startModule(thread);
    if (module != "msvcrt") return module;
    return windowClassOf(threadId) == "MagStubFullscreen" ? "stand_in" : "kivo";
}

struct ThreadTime {
    std::string module;
    ULONGLONG cpu = 0;  // kernel and user time, 100 ns units
};

// Every thread of this process but the calling one.
std::map<DWORD, ThreadTime> threadTimes() {
    std::map<DWORD, ThreadTime> times;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return times;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != GetCurrentProcessId() || entry.th32ThreadID == GetCurrentThreadId()) continue;
        const HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, entry.th32ThreadID);
        if (thread == nullptr) continue;
        FILETIME created, exited, kernel, user;
        if (GetThreadTimes(thread, &created, &exited, &kernel, &user)) {
            const auto value = [](FILETIME f) { return (ULONGLONG{f.dwHighDateTime} << 32) | f.dwLowDateTime; };
            times[entry.th32ThreadID] = {owner(entry.th32ThreadID, thread), value(kernel) + value(user)};
        }
        CloseHandle(thread);
    }
    CloseHandle(snapshot);
    return times;
}

json crosshairOn(json s) {
    auto& crosshair = s["kivo"]["crosshair"];
    crosshair["enable"] = true;
    return s;
}

json level(json s, double factor) {
    for (auto& window : s["kivo"]["windows"])
        for (auto& magnifier : window["magnification-windows"]) magnifier["magnification-level"] = factor;
    return s;
}

std::set<DWORD> hostThreads;

void measure(const std::string& name, const json& settings, int seconds) {
    ApplySettings(settings.dump());
    // Settle: windows made, the first frames drawn, glides ended.
    Sleep(2000);
    const auto before = threadTimes();
    const ULONGLONG start = GetTickCount64();
    Sleep(static_cast<DWORD>(seconds) * 1000);
    const auto after = threadTimes();
    const double wallHundredNs = static_cast<double>(GetTickCount64() - start) * 10000.0;
    std::map<std::string, double> byModule{{"kivo", 0.0}};
    for (const auto& [id, time] : after) {
        if (hostThreads.count(id) != 0) continue;
        const auto earlier = before.find(id);
        const ULONGLONG used = time.cpu - (earlier == before.end() ? 0 : earlier->second.cpu);
        byModule[time.module] += static_cast<double>(used);
        // The library's busier threads one by one, by the window they own, to show where it goes.
        const double percent = 100.0 * static_cast<double>(used) / wallHundredNs;
        if (time.module == "kivo" && percent >= 0.5) {
            const std::string window = windowClassOf(id);
            std::printf("rest_%s_kivo_thread_%lu %.3f %% of one core (%s)\n", name.c_str(), id, percent,
                        window.empty() ? "no window" : window.c_str());
        }
    }
    for (const auto& [module, used] : byModule) {
        std::printf("rest_%s_%s %.3f %% of one core%s\n", name.c_str(), module.c_str(), 100.0 * used / wallHundredNs,
                    module == "kivo" ? " (target: under 0.5)" : "");
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    UseOwnTempDirectory("rest-bench");
    KivoLibrary& kivo = KivoLibrary::Get();
    LibraryConsole::Get().PassOn(false);
    kivo.SetupLogging();
    for (const auto& [id, time] : threadTimes()) hostThreads.insert(id);
    if (!kivo.KIVOInit()) return 1;
    // The pointer rests over the middle of the display.
    SetCursorPos(960, 540);

    measure("none", json::parse(Settings("none")), seconds);
    measure("crosshair", crosshairOn(json::parse(Settings("none"))), seconds);
    measure("per_screen_2x_crosshair", crosshairOn(level(json::parse(Settings("per-screen")), 2.0)), seconds);
    measure("fullscreen_2x", level(json::parse(Settings("per-screen", 1, "fullscreen")), 2.0), seconds);
    kivo.KIVOTerminate();
    return 0;
}
