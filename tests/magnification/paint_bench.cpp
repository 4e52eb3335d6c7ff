// Cost of one paint of a full-screen (1920 x 1080) "Magnifier" control of the test stand-in,
// at factors 1 and 2, with and without a colour effect, over a screen with a few windows.
// Prints the median and the 99th percentile in milliseconds.
#define KIVO_MAGAPI
#include "kivo/windows/magnification_api.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

// The name and T must be kept in step by the caller: GetProcAddress knows nothing of the
// signature, so a wrong pair compiles and fails only when called. A name the DLL does not export
// gives null.
template <typename T>
T Get(HMODULE module, const char* name) {
    return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Serves the six background windows and the control's host alike. BeginPaint validates the update
// region; without it Windows would keep sending WM_PAINT.
LRESULT CALLBACK FillProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT r;
        GetClientRect(hwnd, &r);
        FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(LTGRAY_BRUSH)));
        EndPaint(hwnd, &ps);
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace

int main() {
    HMODULE module = LoadLibraryW(L"magnification.dll");
    if (!module) {
        std::printf("magnification.dll not found\n");
        return 1;
    }
    auto init = Get<decltype(&MagInitialize)>(module, "MagInitialize");
    auto setSource = Get<decltype(&MagSetWindowSource)>(module, "MagSetWindowSource");
    auto setTransform = Get<decltype(&MagSetWindowTransform)>(module, "MagSetWindowTransform");
    auto setEffect = Get<decltype(&MagSetColorEffect)>(module, "MagSetColorEffect");
    if (!init()) return 1;

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = FillProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"BenchFill";
    if (!RegisterClassExW(&wc)) std::printf("RegisterClassExW failed: %lu\n", GetLastError());
    // The windows step down the screen and overlap: the first is at (100, 100), the last at (1350,
    // 600), so it reaches (1950, 1100) and is cut at the edge of a 1920 x 1080 source.
    for (int i = 0; i < 6; ++i) {
        HWND w = CreateWindowExW(WS_EX_TOOLWINDOW, L"BenchFill", L"", WS_POPUP, 100 + 250 * i, 100 + 100 * i, 600, 500,
                                 nullptr, nullptr, wc.hInstance, nullptr);
        if (!w) std::printf("fill window failed: %lu\n", GetLastError());
        ShowWindow(w, SW_SHOWNA);
        UpdateWindow(w);
    }
    // The host is the control's root window, which Compose leaves out, so the control never
    // magnifies its own picture.
    HWND host = CreateWindowExW(WS_EX_TOOLWINDOW, L"BenchFill", L"", WS_POPUP, 0, 0, 1920, 1080, nullptr, nullptr,
                                wc.hInstance, nullptr);
    HWND control = CreateWindowExW(0, WC_MAGNIFIER, L"", WS_CHILD | WS_VISIBLE, 0, 0, 1920, 1080, host, nullptr,
                                   wc.hInstance, nullptr);
    if (!host || !control) {
        std::printf("window creation failed: %lu (host %p, control %p)\n", GetLastError(), static_cast<void*>(host),
                    static_cast<void*>(control));
        return 1;
    }
    ShowWindow(host, SW_SHOWNA);
    UpdateWindow(host);
    // Paints already queued are handled here, before anything is timed.
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    using PaintCountFn = BOOL(WINAPI*)(HWND, LONG*);
    auto paintCount = Get<PaintCountFn>(module, "TestOnlyMagGetPaintCount");

    // Colours are row vectors and row 4 holds the offsets, so each channel becomes 1 - value: 0.25
    // turns into 0.75.
    MAGCOLOREFFECT inverted{};
    for (int i = 0; i < 3; ++i) {
        inverted.transform[i][i] = -1.0f;
        inverted.transform[4][i] = 1.0f;
    }
    inverted.transform[3][3] = inverted.transform[4][4] = 1.0f;
    MAGCOLOREFFECT grey{};  // channels feed each other: the general recolouring path
    // Each output channel gets 0.3 red + 0.6 green + 0.1 blue. The weights add up to 1, so white
    // stays white.
    for (int i = 0; i < 3; ++i) {
        grey.transform[0][i] = 0.3f;
        grey.transform[1][i] = 0.6f;
        grey.transform[2][i] = 0.1f;
    }
    grey.transform[3][3] = grey.transform[4][4] = 1.0f;
    MAGCOLOREFFECT identity{};
    for (int i = 0; i < 5; ++i) identity.transform[i][i] = 1.0f;

    struct Case {
        const char* name;
        float factor;
        MAGCOLOREFFECT* effect;
    };
    Case cases[] = {{"factor 1, no effect", 1.0f, &identity}, {"factor 2, no effect", 2.0f, &identity},
                    {"factor 1, inverted", 1.0f, &inverted},  {"factor 2, inverted", 2.0f, &inverted},
                    {"factor 1, grey", 1.0f, &grey},          {"factor 2, grey", 2.0f, &grey}};
    for (Case& c : cases) {
        MAGTRANSFORM t{};
        t.v[0][0] = t.v[1][1] = c.factor;
        t.v[2][2] = 1.0f;
        setTransform(control, &t);
        setEffect(control, c.effect);
        // Only left and top matter to the paint. It derives the extent from the control's size:
        // 1920 x 1080 at factor 1, 960 x 540 at factor 2.
        setSource(control, {0, 0, 0, 0});
        std::vector<double> ms;
        for (int i = 0; i < 200; ++i) {
            // UpdateWindow sends WM_PAINT straight to the window procedure, but only when
            // something is invalid. Without this call the later rounds would time nothing.
            InvalidateRect(control, nullptr, TRUE);
            auto start = std::chrono::steady_clock::now();
            UpdateWindow(control);
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        LONG painted = 0;
        paintCount(control, &painted);
        std::sort(ms.begin(), ms.end());
        // Of 200 sorted times, index 100 is the upper of the two middle ones and index 198 the
        // second slowest. The paint count runs on across the cases, because they share one
        // control.
        std::printf("%-22s median %.2f ms, p99 %.2f ms (%ld paints so far)\n", c.name, ms[ms.size() / 2],
                    ms[ms.size() * 99 / 100], static_cast<long>(painted));
    }
    return 0;
}
