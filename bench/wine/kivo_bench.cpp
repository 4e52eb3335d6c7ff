// Figures of the windowed and the full-screen magnifier under Wine, one line each: "name value unit".
//   pointer move -> MagSetWindowSource: from a low-level mouse hook of this program receiving
//   the move (it sees it next to the library's own hook) to the stand-in's record of the call,
//   and from SendInput, which under Wine also includes the hook round trip;
//   pointer move -> repainted picture: from the hook seeing the move to the end of the control's
//   first paint that shows the new source (the stand-in's paint history);
//   glide steps: period between steps and length of whole glides against the configured time;
//   settings request -> pointer followed again: over 50 requests that alternate every layout,
//   from KIVOConfigUpdate until the new magnifier follows a pointer move;
//   memory: private bytes before and after many pointer moves and tracking rectangles;
//   full-screen: pointer move -> MagSetFullscreenTransform, measured as above, and its glides;
//   terminate: how long KIVOTerminate takes while the pointer moves, and the slowest SendInput
//   in the half second after it (a hook the library left behind would hold every move up).
// Loads kivo.dll as a host does; needs the test stand-in magnification.dll (its source history).
// Arguments (optional): the number of pointer moves and of tracking rectangles for the memory
// figures, 100000 and 10000 by default. Under Wine every SendInput passes the low-level hook
// synchronously, so 100000 moves take minutes.
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/wine/desk.h"
#include "tests/wine/kivo_library.h"
#include "tests/wine/settings_documents.h"
#include "tests/wine/stand_in.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

double counterMs = 0;  // milliseconds per performance-counter tick

LONGLONG counterNow() { return CounterNow(); }

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        Sleep(1);
    }
    return true;
}

// When a low-level hook of this program last saw a move, and where to.
std::atomic<LONGLONG> hookCounter{0};
std::atomic<LONG> hookX{0}, hookY{0};

LRESULT CALLBACK benchHook(int code, WPARAM message, LPARAM lParam) {
    if (code == HC_ACTION && message == WM_MOUSEMOVE) {
        const auto* event = reinterpret_cast<const MSLLHOOKSTRUCT*>(lParam);
        hookCounter.store(counterNow());
        hookX.store(event->pt.x);
        hookY.store(event->pt.y);
    }
    return CallNextHookEx(nullptr, code, message, lParam);
}

// The hook runs on a thread of its own with a message loop, as the library's does.
class BenchHook {
public:
    BenchHook() {
        thread = std::thread([this] {
            MSG msg;
            PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
            threadId.store(GetCurrentThreadId());
            HHOOK hook = SetWindowsHookExW(WH_MOUSE_LL, benchHook, GetModuleHandleW(nullptr), 0);
            while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
            if (hook) UnhookWindowsHookEx(hook);
        });
        while (threadId.load() == 0) Sleep(1);
    }
    ~BenchHook() {
        PostThreadMessageW(threadId.load(), WM_QUIT, 0, 0);
        thread.join();
    }

private:
    std::thread thread;
    std::atomic<DWORD> threadId{0};
};

void sendMove(LONG x, LONG y) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dx = MulDiv(x - GetSystemMetrics(SM_XVIRTUALSCREEN), 65535, GetSystemMetrics(SM_CXVIRTUALSCREEN) - 1);
    input.mi.dy = MulDiv(y - GetSystemMetrics(SM_YVIRTUALSCREEN), 65535, GetSystemMetrics(SM_CYVIRTUALSCREEN) - 1);
    input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK;
    SendInput(1, &input, sizeof(INPUT));
}

HWND findControl() {
    for (HWND host : TopLevelWindowsOfClass(L"HostWindow")) {
        if (HWND control = FindWindowExW(host, nullptr, L"Magnifier", nullptr)) return control;
    }
    return nullptr;
}

double privateKiB() {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof(counters);
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof(counters));
    // Wine leaves PrivateUsage at 0 and reports the commit charge as PagefileUsage.
    return static_cast<double>(std::max(counters.PrivateUsage, counters.PagefileUsage)) / 1024.0;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

void print(const char* name, double value, const char* unit) { std::printf("%s %.3f %s\n", name, value, unit); }

// One origin the magnifier handed to the platform, and when.
struct Step {
    POINT origin;
    LONGLONG counter;
};

void printName(const std::string& prefix, const char* figure, double value, const char* unit) {
    print((prefix + figure).c_str(), value, unit);
}

// Pointer moves over the middle of the display at factor 2, where the origin is the point less
// (480, 270). `storedAt(x, y, sent)` gives the counter at which that origin reached the stand-in,
// or 0 while it has not. Times from SendInput and from this program's hook seeing the move.
void measurePointerMoves(const std::string& fromHookName, const std::string& fromSendName,
                         const std::function<LONGLONG(LONG, LONG, LONGLONG)>& storedAt) {
    std::vector<double> latencies, fromHook;
    for (int i = 0; i < 3000; ++i) {
        const LONG x = 600 + (i % 600);
        const LONG y = 400 + (i % 250);
        const LONGLONG sent = counterNow();
        sendMove(x, y);
        LONGLONG stored = 0;
        waitUntil([&] { return (stored = storedAt(x, y, sent)) != 0; }, 200);
        if (stored == 0) continue;
        latencies.push_back(static_cast<double>(stored - sent) * counterMs);
        const LONGLONG seen = hookCounter.load();
        if (hookX.load() == x && hookY.load() == y && seen >= sent && seen <= stored) {
            fromHook.push_back(static_cast<double>(stored - seen) * counterMs);
        }
    }
    printName(fromHookName, "_median", percentile(fromHook, 0.5), "ms");
    printName(fromHookName, "_p99", percentile(fromHook, 0.99), "ms");
    printName(fromHookName, "_samples", static_cast<double>(fromHook.size()), "moves");
    printName(fromSendName, "_median", percentile(latencies, 0.5), "ms");
    printName(fromSendName, "_p99", percentile(latencies, 0.99), "ms");
    printName(fromSendName, "_samples", static_cast<double>(latencies.size()), "moves");
}

// Glides of 1001 ms (speed 50) between two far points: the period between steps and the length
// of each glide. Centres (1200, 700) and (720, 380) give origins (720, 430) and (240, 110) at
// factor 2, never clamped.
void measureGlides(const std::string& name, const std::function<void()>& clear,
                   const std::function<std::vector<Step>()>& steps) {
    KivoLibrary& kivo = KivoLibrary::Get();
    std::vector<double> periods, durations;
    for (int g = 0; g < 6; ++g) {
        clear();
        const bool right = g % 2 == 0;
        const RECT r = right ? RECT{1190, 690, 1210, 710} : RECT{710, 370, 730, 390};
        const POINT end = right ? POINT{720, 430} : POINT{240, 110};
        kivo.KIVOSetTrackingRectangle(r.left, r.top, r.right, r.bottom, true, "focus");
        waitUntil(
            [&] {
                const auto now = steps();
                return !now.empty() && now.back().origin.x == end.x && now.back().origin.y == end.y;
            },
            3000);
        Sleep(50);
        const auto glide = steps();
        if (glide.size() < 2) continue;
        for (std::size_t k = 1; k < glide.size(); ++k) {
            periods.push_back(static_cast<double>(glide[k].counter - glide[k - 1].counter) * counterMs);
        }
        durations.push_back(static_cast<double>(glide.back().counter - glide.front().counter) * counterMs);
    }
    printName(name, "_step_period_median", percentile(periods, 0.5), "ms");
    printName(name, "_step_period_p99", percentile(periods, 0.99), "ms");
    printName(name, "_duration_median", percentile(durations, 0.5), "ms");
    printName(name, "_duration_configured", 1001, "ms");
}

std::vector<TestOnlySourceRecord> paints(HWND control) { return PaintHistory(control); }

// Pointer moves over the middle of the display at factor 2 until the magnifier shows them: from
// this program's hook seeing the move to the end of the control's first paint of the new source.
// That paint's own time (the stand-in grabs the source from the X screen and stretches it, work
// the system's magnifier does on the graphics card) is printed apart, and so is the time from
// the hook until that paint began.
void measurePointerToPaint(HWND control) {
    std::vector<double> fromHook, toPaintStart, paintTime;
    for (int i = 0; i < 1000; ++i) {
        const LONG x = 600 + (i % 600);
        const LONG y = 400 + (i % 250);
        const LONGLONG sent = counterNow();
        sendMove(x, y);
        LONGLONG painted = 0, paintStarted = 0;
        waitUntil(
            [&] {
                for (const auto& p : paints(control)) {
                    if (p.counter > sent && p.source.left == x - 480 && p.source.top == y - 270) {
                        painted = p.counter;
                        paintStarted = p.started;
                        return true;
                    }
                }
                return false;
            },
            500);
        const LONGLONG seen = hookCounter.load();
        if (painted != 0 && hookX.load() == x && hookY.load() == y && seen >= sent && seen <= painted) {
            fromHook.push_back(static_cast<double>(painted - seen) * counterMs);
            toPaintStart.push_back(static_cast<double>(std::max(paintStarted - seen, 0LL)) * counterMs);
            paintTime.push_back(static_cast<double>(painted - paintStarted) * counterMs);
        }
    }
    print("hook_to_paint_median", percentile(fromHook, 0.5), "ms");
    print("hook_to_paint_p99", percentile(fromHook, 0.99), "ms");
    print("hook_to_paint_samples", static_cast<double>(fromHook.size()), "moves");
    print("hook_to_paint_start_median", percentile(toPaintStart, 0.5), "ms");
    print("hook_to_paint_start_p99", percentile(toPaintStart, 0.99), "ms");
    print("stand_in_paint_time_median", percentile(paintTime, 0.5), "ms");
    print("stand_in_paint_time_p99", percentile(paintTime, 0.99), "ms");
}

json area(double left, double top, double right, double bottom) {
    return {{"left", left}, {"top", top}, {"right", right}, {"bottom", bottom}};
}

// Settings of every layout at factor 2, each magnifier panning over the whole display but the
// camera's, which pans over its own area (the middle of the display).
std::vector<json> everyLayout() {
    std::vector<json> layouts;
    const auto with = [](const std::string& mode, const json& hostArea, const json& children) {
        json s = json::parse(Settings(mode));
        auto& host = s["kivo"]["windows"][0];
        host["area"] = hostArea;
        host["magnification-windows"] = json::array();
        for (const auto& childArea : children) {
            host["magnification-windows"].push_back(
                {{"area", childArea}, {"panning-area-monitor-index", 0}, {"magnification-level", 2.0}});
        }
        return s;
    };
    const json whole = area(0, 0, 1, 1);
    layouts.push_back(with("per-screen", whole, json::array({whole})));
    layouts.push_back(with("split", whole, json::array({area(0, 0, 0.5, 1), area(0.5, 0, 1, 1)})));
    layouts.push_back(with("docked", area(0, 0, 0.5, 0.5), json::array({whole})));
    layouts.push_back(with("lens", area(0, 0, 0.25, 0.25), json::array({whole})));
    layouts.push_back(with("resizing-lens", area(0, 0, 0.25, 0.25), json::array({whole})));
    layouts.push_back(with("camera", area(0.25, 0.25, 0.75, 0.75), json::array({whole})));
    return layouts;
}

// Whether a magnifier control shows, since `since`, the view centred on (x, y) that the mouse
// boundary 0.5 gives: the source starts half its extent before the point.
bool showsPointer(LONG x, LONG y, LONGLONG since) {
    for (HWND host : TopLevelWindowsOfClass(L"HostWindow")) {
        for (HWND c = FindWindowExW(host, nullptr, L"Magnifier", nullptr); c != nullptr;
             c = FindWindowExW(host, c, L"Magnifier", nullptr)) {
            RECT client{};
            MAGTRANSFORM transform{};
            TestOnlySourceRecord last{};
            LONG count = 0;
            if (!GetClientRect(c, &client) || !Mag().GetWindowTransform(c, &transform) || transform.v[0][0] <= 0)
                continue;
            if (!Mag().GetSourceHistory(c, &last, 1, &count) || count != 1 || last.counter <= since) continue;
            const LONG left = x - static_cast<LONG>(static_cast<float>(client.right) / transform.v[0][0] / 2);
            const LONG top = y - static_cast<LONG>(static_cast<float>(client.bottom) / transform.v[1][1] / 2);
            if (std::abs(last.source.left - left) <= 1 && std::abs(last.source.top - top) <= 1) return true;
        }
    }
    return false;
}

// From a settings request to the first pointer move the new windows follow, over requests
// that alternate every layout.
void measureSettingsToPointer(const fs::path& dir) {
    KivoLibrary& kivo = KivoLibrary::Get();
    const auto layouts = everyLayout();
    std::vector<double> latencies;
    int lost = 0;
    for (int i = 0; i < 50; ++i) {
        const fs::path file = dir / ("layout-" + std::to_string(i) + ".json");
        WriteFile(file, layouts[static_cast<std::size_t>(i) % layouts.size()].dump());
        const LONGLONG requested = counterNow();
        kivo.KIVOConfigUpdate(file.string().c_str());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        bool honoured = false;
        // Two points in turn, so every move is a move.
        for (int k = 0; !honoured && std::chrono::steady_clock::now() < deadline; ++k) {
            const POINT p = k % 2 ? POINT{900, 500} : POINT{937, 517};
            MovePointer(p.x, p.y);
            Sleep(2);
            honoured = showsPointer(p.x, p.y, requested);
        }
        if (honoured) {
            latencies.push_back(static_cast<double>(counterNow() - requested) * counterMs);
        } else {
            ++lost;
        }
    }
    print("settings_to_pointer_median", percentile(latencies, 0.5), "ms");
    print("settings_to_pointer_p99", percentile(latencies, 0.99), "ms");
    print("settings_to_pointer_never", lost, "requests");
}

json settings(int lerpingSpeed, const char* engine = "multiwindow") {
    json s = json::parse(Settings("per-screen", 1, engine));
    auto& host = s["kivo"]["windows"][0];
    host["area"] = {{"left", 0}, {"top", 0}, {"right", 1}, {"bottom", 1}};
    host["magnification-windows"][0]["area"] = host["area"];
    host["magnification-windows"][0]["magnification-level"] = 2.0;
    s["kivo"]["lerping-speed"] = lerpingSpeed;
    return s;
}

}  // namespace

// Moves keep coming, 2 ms apart, while the library stops and for half a second after it.
void measureTerminate(KivoLibrary& kivo) {
    std::atomic<bool> moving{true}, stopped{false};
    std::atomic<double> slowestAfterMs{0};
    std::thread mover([&] {
        for (int i = 0; moving.load(); ++i) {
            const LONGLONG start = counterNow();
            sendMove(400 + i % 800, 300 + i % 400);
            const double ms = static_cast<double>(counterNow() - start) * counterMs;
            if (stopped.load() && ms > slowestAfterMs.load()) slowestAfterMs.store(ms);
            Sleep(2);
        }
    });
    Sleep(200);
    const LONGLONG start = counterNow();
    kivo.KIVOTerminate();
    print("terminate_while_moving", static_cast<double>(counterNow() - start) * counterMs, "ms");
    stopped.store(true);
    Sleep(500);
    moving.store(false);
    mover.join();
    print("send_input_after_terminate_max", slowestAfterMs.load(), "ms");
}

int main(int argc, char** argv) {
    const int moveCount = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
    const int rectangleCount = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10000;
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    counterMs = 1000.0 / static_cast<double>(frequency.QuadPart);
    const fs::path dir = UseOwnTempDirectory("bench");
    KivoLibrary& kivo = KivoLibrary::Get();
    // The library's console tells when a settings update has ended; its lines are not figures.
    LibraryConsole::Get().PassOn(false);
    kivo.SetupLogging();
    if (!kivo.KIVOInit()) return 1;
    if (Mag().GetSourceHistory == nullptr || Mag().ClearSourceHistory == nullptr ||
        Mag().GetFullscreenHistory == nullptr || Mag().ClearFullscreenHistory == nullptr) {
        std::fprintf(stderr, "the test stand-in magnification.dll is needed\n");
        return 1;
    }

    const auto apply = [](const json& s) { ApplySettings(s.dump()); };
    apply(settings(50));
    const HWND control = findControl();
    if (control == nullptr) {
        std::fprintf(stderr, "no magnifier control\n");
        return 1;
    }

    // Pointer move to the new source. At zoom 2 on 1920 x 1080 the source is 960 x 540 and,
    // for points in the middle, starts half of that before the point.
    BenchHook benchHookThread;
    measurePointerMoves("hook_to_source", "pointer_to_source", [&](LONG x, LONG y, LONGLONG sent) -> LONGLONG {
        TestOnlySourceRecord last{};
        LONG count = 0;
        Mag().GetSourceHistory(control, &last, 1, &count);
        const bool stored = count == 1 && last.counter >= sent && last.source.left == x - 480 &&
                            last.source.top == y - 270;
        return stored ? last.counter : 0;
    });
    measurePointerToPaint(control);
    measureGlides(
        "glide", [&] { Mag().ClearSourceHistory(control); },
        [&] {
            std::vector<Step> steps;
            for (const auto& r : SourceHistory(control))
                steps.push_back({POINT{r.source.left, r.source.top}, r.counter});
            return steps;
        });

    {
        // The lenses leave most of the display uncovered: a window of this program lies under
        // the pointer, so the hooks see its moves.
        PointerSurface surface;
        measureSettingsToPointer(dir);
    }

    // Memory: warm up, then many pointer moves and many one-step tracking rectangles.
    apply(settings(100));
    for (int i = 0; i < 2000; ++i) sendMove(600 + (i % 600), 400 + (i % 250));
    for (int i = 0; i < 200; ++i) kivo.KIVOSetTrackingRectangle(700 + i, 500, 720 + i, 520, true, "caret");
    Sleep(500);
    // Every rectangle logs a trace line, which the console reader would keep in this process.
    LibraryConsole::Get().Keep(false);
    const double before = privateKiB();
    const auto movesStart = std::chrono::steady_clock::now();
    for (int i = 0; i < moveCount; ++i) sendMove(600 + (i % 600), 400 + (i % 250));
    const LONG lastX = 600 + ((moveCount - 1) % 600);
    const LONG lastY = 400 + ((moveCount - 1) % 250);
    waitUntil(
        [&] {
            TestOnlySourceRecord last{};
            LONG count = 0;
            Mag().GetSourceHistory(control, &last, 1, &count);
            return count == 1 && last.source.left == lastX - 480 && last.source.top == lastY - 270;
        },
        30000);
    const double movesSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - movesStart).count();
    Sleep(500);
    const double afterMoves = privateKiB();
    const auto rectanglesStart = std::chrono::steady_clock::now();
    for (int i = 0; i < rectangleCount; ++i) {
        kivo.KIVOSetTrackingRectangle(700 + (i % 300), 500, 720 + (i % 300), 520, true, (i % 2) ? "caret" : "focus");
    }
    const double rectanglesSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - rectanglesStart).count();
    Sleep(500);
    const double afterRectangles = privateKiB();
    LibraryConsole::Get().Keep(true);
    print("memory_pointer_moves", moveCount, "moves");
    print("memory_pointer_moves_time", movesSeconds, "s");
    print("memory_tracking_rectangles", rectangleCount, "rectangles");
    print("memory_tracking_rectangles_time", rectanglesSeconds, "s");
    print("private_bytes_before", before, "KiB");
    print("private_bytes_after_moves", afterMoves, "KiB");
    print("private_bytes_after_rectangles", afterRectangles, "KiB");
    print("private_bytes_growth", afterRectangles - before, "KiB");

    // Full-screen at factor 2: the view is 960 x 540 and, for points in the middle, starts half
    // of that before the point; the transform offsets are that origin.
    apply(settings(50, "fullscreen"));
    measurePointerMoves("fullscreen_hook_to_transform", "fullscreen_pointer_to_transform",
                        [&](LONG x, LONG y, LONGLONG sent) -> LONGLONG {
                            TestOnlyFullscreenRecord last{};
                            LONG count = 0;
                            Mag().GetFullscreenHistory(&last, 1, &count);
                            const bool stored = count == 1 && last.counter >= sent && last.xOffset == x - 480 &&
                                                last.yOffset == y - 270;
                            return stored ? last.counter : 0;
                        });
    measureGlides(
        "fullscreen_glide", [] { Mag().ClearFullscreenHistory(); },
        [] {
            std::vector<Step> steps;
            for (const auto& r : FullscreenHistory()) steps.push_back({POINT{r.xOffset, r.yOffset}, r.counter});
            return steps;
        });

    measureTerminate(kivo);
    return 0;
}
