// Figures of the overlay under Wine, one line each: "name value unit".
//   frame: one whole frame as the overlay thread draws it (four highlighters, the crosshair with
//   its centre gap, cleared, drawn and presented), median and 99th percentile, with the pointer
//   moving a pixel before each frame; and a frame in which nothing changed (not presented);
//   allocations: heap allocations (operator new) made while frames are drawn, per frame, after
//   the first frames;
//   private bytes: the process's private memory before and after the measured frames.
// Built from the library's overlay sources and driven on this thread, so that this program's
// operator new sees every allocation the overlay code makes (Direct2D's own allocations are not
// counted; the private bytes show whether anything grows). Argument (optional): the number of
// frames, 300 by default; the first tenth as many again are drawn before measuring. Under Wine
// on this machine's software rendering a frame of 1920 x 1080 takes a few hundred ms.
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include <nlohmann/json.hpp>

#include "kivo/overlay/overlay.h"

namespace {

std::atomic<unsigned long long> allocations{0};

double counterMs() {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return 1000.0 / static_cast<double>(frequency.QuadPart);
}

LONGLONG counterNow() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

SIZE_T privateBytes() {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof(counters));
    // Wine leaves PrivateUsage at 0 and reports the commit charge as PagefileUsage.
    return std::max(counters.PrivateUsage, counters.PagefileUsage);
}

nlohmann::json style(const char* lineStyle, int r, int g, int b) {
    return {{"enabled", true}, {"color", {r, g, b}}, {"thickness", 5.0}, {"margin", 10.0}, {"line-style", lineStyle}};
}

}  // namespace

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(20, std::atoi(argv[1])) : 300;

    Overlay overlay;
    std::atomic<bool> displayChanged{false};
    auto& window = overlay.Window();
    if (!window.Create(GetModuleHandleW(nullptr), &displayChanged) ||
        !overlay.Renderer().Initialize(window.Handle(), window.Width(), window.Height())) {
        std::fprintf(stderr, "overlay_bench: the overlay could not be created\n");
        return 1;
    }

    Crosshair crosshair;
    HighlighterPlus highlighter;
    overlay.AddComponent(&highlighter);
    overlay.AddComponent(&crosshair);
    const nlohmann::json settings = {{"kivo",
                                      {{"crosshair",
                                        {{"color", 4294902015u},
                                         {"width", 5.0},
                                         {"center-radius", 10},
                                         {"min-distance", 10},
                                         {"enable", true},
                                         {"enable-center-radius", true}}},
                                       {"highlighter-plus",
                                        {{"enabled", true},
                                         {"focus", style("solid", 255, 0, 0)},
                                         {"navigator", style("dashed", 0, 128, 255)},
                                         {"browseMode", style("dotted", 0, 200, 0)},
                                         {"focusNavigator", style("solid", 255, 160, 0)}}}}}};
    crosshair.ConfigUpdate(settings);
    highlighter.ConfigUpdate(settings);
    highlighter.focusRect.Store(RECT{100, 100, 400, 200});
    highlighter.navigatorRect.Store(RECT{500, 300, 900, 420});
    highlighter.browseModeRect.Store(RECT{200, 600, 1200, 700});
    highlighter.focusNavigatorRect.Store(RECT{1300, 100, 1800, 900});
    SetCursorPos(960, 540);

    const auto pump = [] {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    };
    for (int i = 0; i < frames / 10; ++i) {
        pump();
        overlay.DrawFrame();
    }

    const double ms = counterMs();
    // Draws `count` frames; returns their times in ms, sorted, and adds the allocations made and
    // the frames presented. With `moving`, the pointer moves by a pixel before each frame, so
    // that every frame differs from the one before.
    const auto measure = [&](int count, bool moving, unsigned long long& allocated, int& presented) {
        std::vector<double> times(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            if (moving) SetCursorPos(960 + (i + 1) % 2, 540 + (i + 1) % 2);
            pump();
            const unsigned long long before = allocations.load();
            const LONGLONG start = counterNow();
            presented += overlay.DrawFrame() ? 1 : 0;
            const LONGLONG end = counterNow();
            allocated += allocations.load() - before;
            times[static_cast<std::size_t>(i)] = static_cast<double>(end - start) * ms;
        }
        std::sort(times.begin(), times.end());
        return times;
    };

    const SIZE_T bytesBefore = privateBytes();
    unsigned long long allocated = 0;
    int presented = 0;
    const auto drawn = measure(frames, true, allocated, presented);
    const SIZE_T bytesAfter = privateBytes();
    int unchangedPresented = 0;
    const auto unchanged = measure(std::max(10, frames / 5), false, allocated, unchangedPresented);

    std::printf("overlay_frame_median %.3f ms\n", drawn[drawn.size() / 2]);
    std::printf("overlay_frame_p99 %.3f ms\n", drawn[drawn.size() * 99 / 100]);
    std::printf("overlay_frames_presented %d of %d\n", presented, frames);
    std::printf("overlay_unchanged_frame_median %.3f ms\n", unchanged[unchanged.size() / 2]);
    std::printf("overlay_unchanged_frames_presented %d of %zu\n", unchangedPresented, unchanged.size());
    std::printf("overlay_allocations_per_frame %.3f count\n",
                static_cast<double>(allocated) / static_cast<double>(frames + unchanged.size()));
    std::printf("overlay_private_bytes_before %.1f MiB\n", static_cast<double>(bytesBefore) / 1048576.0);
    std::printf("overlay_private_bytes_after_%d_frames %.1f MiB\n", frames,
                static_cast<double>(bytesAfter) / 1048576.0);

    overlay.Renderer().Release();
    window.Destroy();
    return 0;
}
