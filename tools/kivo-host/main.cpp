// Reference host for kivo.dll: loads the library with LoadLibrary/GetProcAddress, as an
// assistive-technology host does, and drives every export from a command script (a file named
// on the command line, or standard input). A bad line is reported with its number and skipped.
// With --soak SECONDS it runs the script file again and again for that long (see soak.h).
#include <windows.h>
#include <wincodec.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "include/kivo.h"
#include "tools/kivo-host/soak.h"

namespace {

struct Library {
    HMODULE module = nullptr;
    template <typename Fn>
    Fn get(const char* name) const {
        return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    }
};

class UsageError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

LONG toLong(const std::string& text) {
    try {
        std::size_t used = 0;
        const long long value = std::stoll(text, &used);
        if (used != text.size() || value < LONG_MIN || value > LONG_MAX) throw UsageError("");
        return static_cast<LONG>(value);
    } catch (const std::exception&) {
        throw UsageError("not a 32-bit integer: " + text);
    }
}

float toFloat(const std::string& text) {
    try {
        std::size_t used = 0;
        const float value = std::stof(text, &used);
        if (used != text.size()) throw UsageError("");
        return value;
    } catch (const std::exception&) {
        throw UsageError("not a number: " + text);
    }
}

void expectArgs(const std::vector<std::string>& args, std::size_t count, const char* usage) {
    if (args.size() != count) throw UsageError(std::string("usage: ") + usage);
}

// Moves the pointer so that low-level mouse hooks see the move as well.
void movePointer(LONG x, LONG y) {
    SetCursorPos(x, y);
    const int vx = GetSystemMetrics(SM_XVIRTUALSCREEN), vy = GetSystemMetrics(SM_YVIRTUALSCREEN);
    const int vw = GetSystemMetrics(SM_CXVIRTUALSCREEN), vh = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dx = MulDiv(x - vx, 65535, vw - 1);
    input.mi.dy = MulDiv(y - vy, 65535, vh - 1);
    input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK;
    SendInput(1, &input, sizeof(INPUT));
}

// Waits while pumping this thread's messages.
void pumpFor(DWORD milliseconds) {
    const ULONGLONG end = GetTickCount64() + milliseconds;
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        const ULONGLONG now = GetTickCount64();
        if (now >= end) return;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(std::min<ULONGLONG>(end - now, 10)),
                                  QS_ALLINPUT);
    }
}

// Wine has no desktop composition: there, what a layered window draws with per-pixel alpha (the
// library's overlay) never reaches the screen as Windows shows it, and its cleared pixels hide
// everything below as black. The screenshot then composes this process's visible top-level
// windows itself, bottom to top from their own surfaces (Wine keeps one per window): layered
// windows with their constant alpha, the overlay with its premultiplied per-pixel alpha.
bool withoutComposition() {
    static const bool wine =
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    return wine;
}

BOOL CALLBACK collectOwnWindow(HWND hwnd, LPARAM context) {
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid == GetCurrentProcessId() && IsWindowVisible(hwnd) && !IsIconic(hwnd)) {
        reinterpret_cast<std::vector<HWND>*>(context)->push_back(hwnd);
    }
    return TRUE;
}

// Blends one 32-bit pixel over another: `src` premultiplied with alpha `a`, scaled by `constant`.
std::uint32_t over(std::uint32_t src, std::uint32_t dst, std::uint32_t a, std::uint32_t constant) {
    std::uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const std::uint32_t s = ((src >> shift) & 0xFFu) * constant / 255u;
        const std::uint32_t d = (dst >> shift) & 0xFFu;
        out |= std::min<std::uint32_t>(s + d * (255u - a * constant / 255u) / 255u, 255u) << shift;
    }
    return out;
}

void composeWindows(std::uint32_t* canvas, int vx, int vy, int w, int h) {
    std::fill(canvas, canvas + static_cast<std::size_t>(w) * h, 0u);
    std::vector<HWND> windows;  // top to bottom
    EnumWindows(collectOwnWindow, reinterpret_cast<LPARAM>(&windows));
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        const HWND hwnd = *it;
        wchar_t name[32] = L"";
        GetClassNameW(hwnd, name, 32);
        const bool perPixel = lstrcmpW(name, L"kivo-overlay") == 0;
        BYTE constant = 255;
        DWORD flags = 0;
        if ((GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_LAYERED) &&
            GetLayeredWindowAttributes(hwnd, nullptr, &constant, &flags) && !(flags & LWA_ALPHA)) {
            constant = 255;
        }
        if (constant == 0) continue;
        RECT r;
        GetWindowRect(hwnd, &r);
        const int ow = r.right - r.left, oh = r.bottom - r.top;
        if (ow <= 0 || oh <= 0) continue;
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(info.bmiHeader);
        info.bmiHeader.biWidth = ow;
        info.bmiHeader.biHeight = -oh;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        void* bits = nullptr;
        HDC windowDc = GetWindowDC(hwnd);
        HDC memory = CreateCompatibleDC(windowDc);
        HBITMAP bitmap = CreateDIBSection(windowDc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        HGDIOBJ old = SelectObject(memory, bitmap);
        BitBlt(memory, 0, 0, ow, oh, windowDc, 0, 0, SRCCOPY);
        SelectObject(memory, old);
        DeleteDC(memory);
        ReleaseDC(hwnd, windowDc);
        const auto* pixels = static_cast<const std::uint32_t*>(bits);
        for (int y = 0; y < oh; ++y) {
            const int cy = r.top - vy + y;
            if (cy < 0 || cy >= h) continue;
            for (int x = 0; x < ow; ++x) {
                const int cx = r.left - vx + x;
                if (cx < 0 || cx >= w) continue;
                const std::uint32_t src = pixels[y * ow + x];
                std::uint32_t& dst = canvas[cy * w + cx];
                dst = over(src, dst, perPixel ? src >> 24 : 255u, constant);
            }
        }
        DeleteObject(bitmap);
    }
}

// Writes the virtual screen to a PNG file through the Windows Imaging Component.
bool screenshot(const std::wstring& path) {
    const int x = GetSystemMetrics(SM_XVIRTUALSCREEN), y = GetSystemMetrics(SM_YVIRTUALSCREEN);
    const int w = GetSystemMetrics(SM_CXVIRTUALSCREEN), h = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, w, h, screen, x, y, SRCCOPY | CAPTUREBLT);
    SelectObject(memory, old);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    if (withoutComposition()) composeWindows(static_cast<std::uint32_t*>(bits), x, y, w, h);

    bool ok = false;
    IWICImagingFactory* factory = nullptr;
    IWICStream* stream = nullptr;
    IWICBitmapEncoder* encoder = nullptr;
    IWICBitmapFrameEncode* frame = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory))) &&
        SUCCEEDED(factory->CreateStream(&stream)) &&
        SUCCEEDED(stream->InitializeFromFilename(path.c_str(), GENERIC_WRITE)) &&
        SUCCEEDED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder)) &&
        SUCCEEDED(encoder->Initialize(stream, WICBitmapEncoderNoCache)) &&
        SUCCEEDED(encoder->CreateNewFrame(&frame, nullptr)) && SUCCEEDED(frame->Initialize(nullptr)) &&
        SUCCEEDED(frame->SetSize(w, h))) {
        WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGR;
        ok = SUCCEEDED(frame->SetPixelFormat(&format)) &&
             SUCCEEDED(frame->WritePixels(h, w * 4, w * h * 4, static_cast<BYTE*>(bits))) &&
             SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit());
    }
    if (frame) frame->Release();
    if (encoder) encoder->Release();
    if (stream) stream->Release();
    if (factory) factory->Release();
    DeleteObject(bitmap);
    return ok;
}

std::wstring widen(const std::string& text) {
    const int size = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), size);
    wide.resize(wide.size() - 1);
    return wide;
}

// A window of sample text and colours to magnify. Under Wine the test environment's magnifier
// can only compose windows of its own process, so the demo brings its own page.
LRESULT CALLBACK pageProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_PAINT) return DefWindowProcW(hwnd, message, wParam, lParam);
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT client;
    GetClientRect(hwnd, &client);
    FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    const COLORREF colours[] = {RGB(220, 30, 30), RGB(30, 160, 30), RGB(30, 60, 220), RGB(240, 200, 0)};
    for (int i = 0; i < 4; ++i) {
        HBRUSH brush = CreateSolidBrush(colours[i]);
        RECT box{20 + i * 120, 20, 120 + i * 120, 120};
        FillRect(dc, &box, brush);
        DeleteObject(brush);
    }
    SetBkMode(dc, TRANSPARENT);
    int y = 140;
    for (int size : {48, 32, 20, 14}) {
        HFONT font = CreateFontW(size, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, 0, 0, 0, 0, L"Tahoma");
        HGDIOBJ old = SelectObject(dc, font);
        const wchar_t* text = L"The quick brown fox jumps over the lazy dog 0123456789";
        TextOutW(dc, 20, y, text, lstrlenW(text));
        SelectObject(dc, old);
        DeleteObject(font);
        y += size + 16;
    }
    EndPaint(hwnd, &ps);
    return 0;
}

// One page per process: a script run again (soak) moves the page it opened before.
void openPage(LONG x, LONG y, LONG w, LONG h) {
    static HWND page = nullptr;
    if (page != nullptr) {
        SetWindowPos(page, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
        return;
    }
    static bool registered = false;
    if (!registered) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = pageProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.lpszClassName = L"KivoHostPage";
        RegisterClassW(&wc);
        registered = true;
    }
    page = CreateWindowExW(0, L"KivoHostPage", L"Sample page", WS_OVERLAPPEDWINDOW, x, y, w, h, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    if (page == nullptr) throw std::runtime_error("cannot open the sample page");
    ShowWindow(page, SW_SHOWNOACTIVATE);
    UpdateWindow(page);
}

// Built-in matrices for the `color` command; any other name must be 25 numbers.
const std::map<std::string, std::vector<float>> presets = {
    {"identity", {1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1}},
    {"inverted", {-1, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 1, 1, 1, 0, 1}},
    {"gray", {0.3f, 0.3f, 0.3f, 0, 0, 0.6f, 0.6f, 0.6f, 0, 0, 0.1f, 0.1f, 0.1f, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1}},
};

const char* helpText = R"(commands (one per line, # starts a comment):
  logging                         SetupLogging
  init                            KIVOInit (prints its result)
  hello                           KIVOHello
  release                         IsReleaseBuild (prints its result)
  settings PATH                   KIVOConfigUpdate
  zoom-in | zoom-out              KIVOIncreaseMagnification / KIVODecreaseMagnification
  color identity|inverted|gray    KIVOSetColorScheme with a built-in matrix
  color N1 ... N25                KIVOSetColorScheme with 25 numbers, row by row
  switch                          KIVOSwitchMagnificationWindow
  resize grow|shrink              KIVOResizeMagnificationWindows
  track L T R B KEEP SOURCE       KIVOSetTrackingRectangle (KEEP 0 or 1; SOURCE e.g. focus, caret)
  highlight focus|navigator|browsemode|focus-navigator L T R B
  mouse X Y                       move the pointer (seen by mouse hooks)
  page X Y W H                    open a window of sample text and colours (something to magnify)
  sleep MS                        wait, pumping messages
  screenshot FILE.png             the virtual screen as a PNG
  terminate                       KIVOTerminate
  help                            this text
kivo-host [--soak SECONDS] [SCRIPT]: --soak runs SCRIPT again and again for SECONDS in this
process and prints commit charge, handle and thread counts every 10 s (benchmark figures).)";

using Args = std::vector<std::string>;
using Commands = std::map<std::string, std::function<void(const Args&)>>;

// Runs every line of `script`; returns the number of lines that failed.
int runScript(std::istream& script, const Commands& commands) {
    int errors = 0;
    std::string line;
    for (int number = 1; std::getline(script, line); ++number) {
        if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::string name;
        if (!(words >> name)) continue;
        Args args;
        for (std::string word; words >> word;) args.push_back(word);
        const auto command = commands.find(name);
        soak::NoteLine(number);
        try {
            if (command == commands.end()) throw UsageError("unknown command: " + name + " (try help)");
            command->second(args);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "line %d: %s\n", number, e.what());
            ++errors;
        }
        std::fflush(stdout);
    }
    return errors;
}

}  // namespace

int main(int argc, char** argv) {
    double soakSeconds = 0;
    int first = 1;
    if (argc > 1 && std::string(argv[1]) == "--soak") {
        try {
            soakSeconds = argc > 3 ? std::stod(argv[2]) : 0;
        } catch (const std::exception&) {
        }
        if (!(soakSeconds > 0)) {
            std::fprintf(stderr, "usage: kivo-host --soak SECONDS SCRIPT\n");
            return 2;
        }
        first = 3;
    }
    const bool soaking = soakSeconds > 0;
    // Soak figures stay on standard output alone; the library's log file keeps its messages.
    if (soaking) soak::SilenceLibraryConsole();

    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    Library lib{LoadLibraryW(L"kivo.dll")};
    if (lib.module == nullptr) {
        std::fprintf(stderr, "kivo-host: cannot load kivo.dll (error %lu)\n", GetLastError());
        return 2;
    }

    std::ifstream file;
    if (argc > first) {
        file.open(argv[first]);
        if (!file) {
            std::fprintf(stderr, "kivo-host: cannot open script %s\n", argv[first]);
            return 2;
        }
    }
    std::istream& script = argc > first ? static_cast<std::istream&>(file) : std::cin;
    // Results of commands that print one; a soak prints only its figures.
    const auto report = [soaking](const char* what, bool result) {
        if (!soaking) {
            std::printf("%s: %s\n", what, result ? "true" : "false");
        } else if (!result) {
            throw std::runtime_error(std::string(what) + " returned false");
        }
    };

    const Commands commands = {
        {"logging", [&](const Args& a) { expectArgs(a, 0, "logging"); lib.get<KIVOVoidFn>("SetupLogging")(); }},
        {"init", [&](const Args& a) {
             expectArgs(a, 0, "init");
             report("KIVOInit", lib.get<KIVOBoolFn>("KIVOInit")());
         }},
        {"hello", [&](const Args& a) { expectArgs(a, 0, "hello"); lib.get<KIVOVoidFn>("KIVOHello")(); }},
        {"release", [&](const Args& a) {
             expectArgs(a, 0, "release");
             if (!soaking) report("IsReleaseBuild", lib.get<KIVOBoolFn>("IsReleaseBuild")());
         }},
        {"settings", [&](const Args& a) {
             expectArgs(a, 1, "settings PATH");
             lib.get<KIVOConfigUpdateFn>("KIVOConfigUpdate")(a[0].c_str());
         }},
        {"zoom-in", [&](const Args& a) { expectArgs(a, 0, "zoom-in"); lib.get<KIVOVoidFn>("KIVOIncreaseMagnification")(); }},
        {"zoom-out", [&](const Args& a) { expectArgs(a, 0, "zoom-out"); lib.get<KIVOVoidFn>("KIVODecreaseMagnification")(); }},
        {"color", [&](const Args& a) {
             std::vector<float> values;
             if (a.size() == 1 && presets.count(a[0])) {
                 values = presets.at(a[0]);
             } else {
                 if (a.size() != 25) throw UsageError("usage: color identity|inverted|gray, or color N1 ... N25");
                 for (const auto& v : a) values.push_back(toFloat(v));
             }
             MAGCOLOREFFECT effect{};
             for (int i = 0; i < 25; ++i) effect.transform[i / 5][i % 5] = values[i];
             lib.get<KIVOSetColorSchemeFn>("KIVOSetColorScheme")(&effect);
         }},
        {"switch", [&](const Args& a) { expectArgs(a, 0, "switch"); lib.get<KIVOVoidFn>("KIVOSwitchMagnificationWindow")(); }},
        {"resize", [&](const Args& a) {
             expectArgs(a, 1, "resize grow|shrink");
             if (a[0] != "grow" && a[0] != "shrink") throw UsageError("usage: resize grow|shrink");
             lib.get<KIVOResizeFn>("KIVOResizeMagnificationWindows")(a[0] == "grow");
         }},
        {"track", [&](const Args& a) {
             expectArgs(a, 6, "track L T R B KEEP SOURCE");
             const LONG keep = toLong(a[4]);
             if (keep != 0 && keep != 1) throw UsageError("KEEP must be 0 or 1");
             lib.get<KIVOSetTrackingRectangleFn>("KIVOSetTrackingRectangle")(toLong(a[0]), toLong(a[1]), toLong(a[2]),
                                                                             toLong(a[3]), keep == 1, a[5].c_str());
         }},
        {"highlight", [&](const Args& a) {
             expectArgs(a, 5, "highlight focus|navigator|browsemode|focus-navigator L T R B");
             static const std::map<std::string, const char*> exports = {
                 {"focus", "KIVOSetHighlighterFocus"},
                 {"navigator", "KIVOSetHighlighterNavigator"},
                 {"browsemode", "KIVOSetHighlighterBrowseMode"},
                 {"focus-navigator", "KIVOSetHighlighterFocusNavigator"}};
             const auto it = exports.find(a[0]);
             if (it == exports.end()) throw UsageError("unknown highlighter: " + a[0]);
             lib.get<KIVOSetRectFn>(it->second)(toLong(a[1]), toLong(a[2]), toLong(a[3]), toLong(a[4]));
         }},
        {"mouse", [&](const Args& a) {
             expectArgs(a, 2, "mouse X Y");
             movePointer(toLong(a[0]), toLong(a[1]));
         }},
        {"page", [&](const Args& a) {
             expectArgs(a, 4, "page X Y W H");
             openPage(toLong(a[0]), toLong(a[1]), toLong(a[2]), toLong(a[3]));
         }},
        {"sleep", [&](const Args& a) {
             expectArgs(a, 1, "sleep MS");
             const LONG ms = toLong(a[0]);
             if (ms < 0) throw UsageError("MS must not be negative");
             pumpFor(static_cast<DWORD>(ms));
         }},
        {"screenshot", [&](const Args& a) {
             expectArgs(a, 1, "screenshot FILE.png");
             if (!screenshot(widen(a[0]))) throw std::runtime_error("screenshot to " + a[0] + " failed");
             if (!soaking) std::printf("screenshot: %s\n", a[0].c_str());
         }},
        {"terminate", [&](const Args& a) { expectArgs(a, 0, "terminate"); lib.get<KIVOVoidFn>("KIVOTerminate")(); }},
        {"help", [&](const Args&) { std::puts(helpText); }},
    };

    int errors = 0;
    if (soaking) {
        std::ostringstream text;
        text << script.rdbuf();
        errors = soak::Run(soakSeconds, text.str(), [&](std::istream& round) { return runScript(round, commands); });
    } else {
        errors = runScript(script, commands);
    }
    CoUninitialize();
    return errors == 0 ? 0 : 1;
}
