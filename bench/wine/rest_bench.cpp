// What the library costs while nothing changes: the pointer still, no settings request, no
// rectangle. For each setting below the library is left alone for a while and every thread of
// this process is measured with GetThreadTimes. Threads that ran before KIVOInit are the host's
// and left out; the rest are summed as "kivo" (the library's own threads), "stand_in" (the test
// stand-in's full-screen painter, told by its window class) and, by the module they started in,
// the system's threads the library caused (for example Direct3D's command thread "wined3d"
// behind the overlay). Figures are percent of one core, "name value unit" per line.
// The magnifier controls are painted on the library's window thread: that painting is the
// system's work (on Windows the desktop compositor's), and the stand-in measures it per thread,
// so it is taken out of the library's figure and printed on its own as "stand_in_paint".
// "wait_10ms" is a thread of this program that only waits 10 ms at a time as the library's
// frame and timer loops do: what the platform charges for waking every 10 ms at all.
// Then the overlay's cost per frame while the pointer moves: a move every 10 ms with the
// crosshair on, the overlay thread's CPU time divided by the moves. Last, what single platform
// calls of a resting frame cost this thread.
// Arguments (optional): seconds at rest per setting, 10 by default.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/wine/desk.h"
#include "tests/wine/kivo_library.h"
#include "tests/wine/settings_documents.h"
#include "tests/wine/stand_in.h"

using nlohmann::json;

namespace {

// Threads of the C runtime start in msvcrt, the library's and the stand-in's alike: the
// stand-in's painter is the one that owns its full-screen window.
BOOL CALLBACK firstWindowClass(HWND hwnd, LPARAM found) {
    GetClassNameA(hwnd, reinterpret_cast<char*>(found), 64);
    return FALSE;
}

// The class of the first top-level window a thread owns, or "".
std::string windowClassOf(DWORD threadId) {
    char name[64] = {};
    EnumThreadWindows(threadId, firstWindowClass, reinterpret_cast<LPARAM>(name));
    return name;
}

std::string owner(const ProcessThread& thread) {
    if (thread.module != "msvcrt") return thread.module;
    return windowClassOf(thread.id) == "MagStubFullscreen" ? "stand_in" : "kivo";
}

struct ThreadTime {
    std::string module;
    ULONGLONG cpu = 0;  // kernel and user time, 100 ns units
};

// Every thread of this process but the calling one.
std::map<DWORD, ThreadTime> threadTimes() {
    std::map<DWORD, ThreadTime> times;
    for (const ProcessThread& t : ProcessThreads()) {
        if (t.id == GetCurrentThreadId()) continue;
        const HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, t.id);
        if (thread == nullptr) continue;
        FILETIME created, exited, kernel, user;
        if (GetThreadTimes(thread, &created, &exited, &kernel, &user)) {
            const auto value = [](FILETIME f) { return (ULONGLONG{f.dwHighDateTime} << 32) | f.dwLowDateTime; };
            times[t.id] = {owner(t), value(kernel) + value(user)};
        }
        CloseHandle(thread);
    }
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

ULONGLONG paintTime(DWORD threadId) {
    ULONGLONG time = 0;
    if (Mag().GetPaintThreadTime == nullptr || !Mag().GetPaintThreadTime(threadId, &time)) return 0;
    return time;
}

ULONGLONG ownCpu() {
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
    const auto value = [](FILETIME f) { return (ULONGLONG{f.dwHighDateTime} << 32) | f.dwLowDateTime; };
    return value(kernel) + value(user);
}

// A thread that waits 10 ms at a time, as the library's loops do, for `seconds`; its CPU time.
ULONGLONG waitFloor(int seconds) {
    ULONGLONG used = 0;
    std::thread waiter([&] {
        const ULONGLONG start = ownCpu(), end = GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000;
        while (GetTickCount64() < end) MsgWaitForMultipleObjectsEx(0, nullptr, 10, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        used = ownCpu() - start;
    });
    waiter.join();
    return used;
}

struct Usage {
    std::map<DWORD, ULONGLONG> byThread;  // the library's threads, the stand-in's painting left out
    std::map<std::string, double> byModule{{"kivo", 0.0}};
    double paint = 0, floor = 0, wall = 0;  // 100 ns units
};

Usage usageOver(int seconds, const std::function<void()>& meanwhile = nullptr) {
    Usage usage;
    const auto before = threadTimes();
    std::map<DWORD, ULONGLONG> paintBefore;
    for (const auto& [id, time] : before) paintBefore[id] = paintTime(id);
    const ULONGLONG start = GetTickCount64();
    std::thread floor([&] { usage.floor = static_cast<double>(waitFloor(seconds)); });
    if (meanwhile) {
        while (GetTickCount64() - start < static_cast<ULONGLONG>(seconds) * 1000) meanwhile();
    } else {
        Sleep(static_cast<DWORD>(seconds) * 1000);
    }
    floor.join();
    const auto after = threadTimes();
    usage.wall = static_cast<double>(GetTickCount64() - start) * 10000.0;
    for (const auto& [id, time] : after) {
        // The waiting thread has ended by now, so it is in neither list.
        if (hostThreads.count(id) != 0) continue;
        const auto earlier = before.find(id);
        ULONGLONG used = time.cpu - (earlier == before.end() ? 0 : earlier->second.cpu);
        if (time.module == "kivo") {
            const ULONGLONG painted = paintTime(id) - (paintBefore.count(id) != 0 ? paintBefore[id] : 0);
            usage.paint += static_cast<double>(painted);
            used = used > painted ? used - painted : 0;
            usage.byThread[id] = used;
        }
        usage.byModule[time.module] += static_cast<double>(used);
    }
    return usage;
}

double percent(double hundredNs, double wall) { return 100.0 * hundredNs / wall; }

void measure(const std::string& name, const json& settings, int seconds) {
    ApplySettings(settings.dump());
    // Settle: windows made, the first frames drawn, glides ended.
    Sleep(2000);
    const Usage usage = usageOver(seconds);
    // The library's threads one by one, by the window they own, to show where it goes.
    for (const auto& [id, used] : usage.byThread) {
        const double p = percent(static_cast<double>(used), usage.wall);
        if (p < 0.05) continue;
        const std::string window = windowClassOf(id);
        std::printf("rest_%s_kivo_thread_%lu %.3f %% of one core (%s)\n", name.c_str(), id, p,
                    window.empty() ? "no window" : window.c_str());
    }
    for (const auto& [module, used] : usage.byModule) {
        std::printf("rest_%s_%s %.3f %% of one core%s\n", name.c_str(), module.c_str(), percent(used, usage.wall),
                    module == "kivo" ? " (target: under 0.5; the stand-in's painting left out)" : "");
    }
    std::printf("rest_%s_stand_in_paint %.3f %% of one core (on the library's window thread)\n", name.c_str(),
                percent(usage.paint, usage.wall));
    std::printf("rest_%s_wait_10ms %.3f %% of one core (a thread that only waits 10 ms at a time)\n", name.c_str(),
                percent(usage.floor, usage.wall));
    std::fflush(stdout);
}

DWORD overlayThread() {
    const auto windows = TopLevelWindowsOfClass(L"kivo-overlay");
    return windows.empty() ? 0 : GetWindowThreadProcessId(windows.front(), nullptr);
}

// The crosshair follows a pointer that moves a pixel every 10 ms.
void measureMoving(const json& settings, int seconds) {
    ApplySettings(settings.dump());
    Sleep(2000);
    LONG x = 600, moves = 0;
    const Usage usage = usageOver(seconds, [&] {
        x = x < 1300 ? x + 1 : 600;
        MovePointer(x, 540);
        ++moves;
        Sleep(10);
    });
    const auto overlay = usage.byThread.find(overlayThread());
    const double used = overlay == usage.byThread.end() ? 0.0 : static_cast<double>(overlay->second);
    std::printf("moving_crosshair_overlay %.3f %% of one core (%ld pointer moves)\n", percent(used, usage.wall), moves);
    std::printf("moving_crosshair_overlay_per_move %.3f ms (CPU time of the overlay thread per move)\n",
                moves > 0 ? used / 10000.0 / moves : 0.0);
    std::printf("moving_crosshair_kivo %.3f %% of one core\n", percent(usage.byModule.at("kivo"), usage.wall));
    std::fflush(stdout);
}

BOOL CALLBACK stopAtFirst(HWND, LPARAM) { return FALSE; }

// What one call of the platform costs this thread, in microseconds of its CPU time: the calls a
// resting frame or timer tick makes, so that a figure above can be read against them. Under
// Wine each is a request to its server; GetCursorPos also asks the X server when the pointer
// has not moved for a while.
void measureCalls() {
    const auto perCall = [](const char* name, int calls, const std::function<void()>& call) {
        const ULONGLONG start = ownCpu();
        for (int i = 0; i < calls; ++i) call();
        std::printf("call_%s %.1f us of CPU time per call\n", name,
                    static_cast<double>(ownCpu() - start) / 10.0 / calls);
    };
    perCall("GetCursorPos", 20000, [] {
        POINT p;
        GetCursorPos(&p);
    });
    perCall("PeekMessageW", 20000, [] {
        MSG m;
        PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE);
    });
    perCall("EnumWindows_first", 20000, [] { EnumWindows(stopAtFirst, 0); });
    perCall("MsgWaitForMultipleObjectsEx_10ms", 1000,
            [] { MsgWaitForMultipleObjectsEx(0, nullptr, 10, QS_ALLINPUT, MWMO_INPUTAVAILABLE); });
    perCall("Sleep_10ms", 1000, [] { Sleep(10); });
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
    measureMoving(crosshairOn(json::parse(Settings("none"))), seconds);
    kivo.KIVOTerminate();
    measureCalls();
    return 0;
}
