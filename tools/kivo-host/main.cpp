// Reference host for kivo.dll: loads the library with LoadLibrary/GetProcAddress, as an
// assistive-technology host does, and drives every export from a command script (a file named
// on the command line, or standard input). A bad line is reported with its number and skipped.
// Before a screenshot a script waits for the states the picture is to show (states.h); after it
// the host prints one line saying whether each of them holds on the picture.
// With --soak SECONDS it runs the script file again and again for that long (see soak.h).
#include <windows.h>
#include <wincodec.h>

#include <algorithm>
#include <cmath>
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
#include "tools/kivo-host/library_console.h"
#include "tools/kivo-host/soak.h"
#include "tools/kivo-host/states.h"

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
    static const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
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
        const states::Pixels own = states::WindowPixels(hwnd);
        const RECT& r = own.area;
        const int ow = r.right - r.left, oh = r.bottom - r.top;
        for (int y = 0; y < oh; ++y) {
            const int cy = r.top - vy + y;
            if (cy < 0 || cy >= h) continue;
            for (int x = 0; x < ow; ++x) {
                const int cx = r.left - vx + x;
                if (cx < 0 || cx >= w) continue;
                const std::uint32_t src = own.data[static_cast<std::size_t>(y) * ow + x];
                std::uint32_t& dst = canvas[cy * w + cx];
                dst = over(src, dst, perPixel ? src >> 24 : 255u, constant);
            }
        }
    }
}

// The virtual screen as a picture.
states::Pixels captureScreen() {
    const int x = GetSystemMetrics(SM_XVIRTUALSCREEN), y = GetSystemMetrics(SM_YVIRTUALSCREEN);
    const int w = GetSystemMetrics(SM_CXVIRTUALSCREEN), h = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    HDC screen = GetDC(nullptr);
    states::Pixels picture = states::CopyPixels(screen, POINT{x, y}, RECT{x, y, x + w, y + h}, SRCCOPY | CAPTUREBLT);
    ReleaseDC(nullptr, screen);
    if (!picture.data.empty() && withoutComposition()) composeWindows(picture.data.data(), x, y, w, h);
    return picture;
}

// Writes a picture to a PNG file through the Windows Imaging Component.
bool savePng(const states::Pixels& picture, const std::wstring& path) {
    const UINT w = static_cast<UINT>(picture.area.right - picture.area.left);
    const UINT h = static_cast<UINT>(picture.area.bottom - picture.area.top);
    if (picture.data.empty()) return false;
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
        auto* bytes = reinterpret_cast<BYTE*>(const_cast<std::uint32_t*>(picture.data.data()));
        ok = SUCCEEDED(frame->SetPixelFormat(&format)) && SUCCEEDED(frame->WritePixels(h, w * 4, w * h * 4, bytes)) &&
             SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit());
    }
    if (frame) frame->Release();
    if (encoder) encoder->Release();
    if (stream) stream->Release();
    if (factory) factory->Release();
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

// A state the next screenshot is to show: waited for before it and checked again on it.
struct Expectation {
    std::string what;
    // On the screenshot when one is given, else on the live state.
    std::function<bool(const states::Pixels* shot)> holds;
    // What was there instead, for a check that did not hold.
    std::function<std::string()> seen;
    bool reached = false;
};

// Generous: a loaded machine, or 32-bit Wine under emulation, takes seconds for what takes
// milliseconds elsewhere.
constexpr ULONGLONG waitLimitMs = 120000;

LONGLONG counterNow() {
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

// Waits, pumping this thread's messages (the pointer's hook events need a pumping window under
// it), until `holds` and every magnifier has painted since it first held.
bool waitUntilShown(const std::function<bool()>& holds) {
    const ULONGLONG end = GetTickCount64() + waitLimitMs;
    LONGLONG since = 0;
    for (;;) {
        if (!holds()) {
            since = 0;
        } else if (since == 0) {
            since = counterNow();
        } else if (states::PaintedSince(since)) {
            return true;
        }
        if (GetTickCount64() >= end) return false;
        pumpFor(10);
    }
}

std::string number(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

std::string pointText(POINT p) { return "(" + number(p.x) + ", " + number(p.y) + ")"; }

POINT pointer() {
    POINT p{};
    GetCursorPos(&p);
    return p;
}

std::string hex(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%0*X", digits, value);
    return text;
}

// The magnifier windows, or full-screen magnification when there are none.
std::vector<states::View> currentViews() {
    auto views = states::WindowViews();
    states::View fullscreen;
    if (views.empty() && states::FullscreenShown() && states::FullscreenView(fullscreen)) views.push_back(fullscreen);
    return views;
}

std::string describeViews() {
    const auto views = currentViews();
    if (views.empty()) return "no magnifier shown";
    std::string text;
    for (const auto& v : views) {
        if (!text.empty()) text += ", ";
        text += "source at (" + number(std::lround(v.sourceLeft)) + ", " + number(std::lround(v.sourceTop)) + ") " +
                number(std::lround(v.sourceWidth)) + "x" + number(std::lround(v.sourceHeight)) + " at " +
                number(v.level) + "x" + (v.painted ? "" : ", not painted yet");
    }
    return text;
}

Expectation viewExpectation(POINT point, const std::vector<float>& levels) {
    std::string what = levels.size() == 1 ? "the view centred on " : "the views centred on ";
    what += pointText(point) + " at ";
    for (std::size_t i = 0; i < levels.size(); ++i) what += (i ? "x and " : "") + number(levels[i]);
    const auto holds = [point, levels](const states::Pixels*) {
        const auto views = currentViews();
        if (views.size() != levels.size()) return false;
        for (std::size_t i = 0; i < views.size(); ++i) {
            if (std::fabs(views[i].level - levels[i]) > 0.01f || !views[i].painted ||
                !states::CentredOn(views[i], point)) {
                return false;
            }
        }
        return true;
    };
    return {what + "x", holds, describeViews};
}

Expectation crosshairExpectation(std::uint32_t argb, int gap) {
    const auto holds = [argb, gap](const states::Pixels* shot) {
        if (shot != nullptr) return states::ShowsCrosshair(*shot, pointer(), argb, gap);
        return states::ShowsCrosshair(states::WindowPixels(states::OverlayWindow()), pointer(), argb, gap);
    };
    const auto seen = [] {
        return "pointer at " + pointText(pointer()) + (states::OverlayWindow() ? "" : ", no overlay window");
    };
    return {"the crosshair " + hex(argb, 8) + " through the pointer " + pointText(pointer()), holds, seen};
}

Expectation outlineExpectation(RECT outline, std::uint32_t rgb) {
    const auto holds = [outline, rgb](const states::Pixels* shot) {
        if (shot != nullptr) return states::ShowsOutline(*shot, outline, rgb);
        return states::ShowsOutline(states::WindowPixels(states::OverlayWindow()), outline, rgb);
    };
    const std::string where = "[" + number(outline.left) + ", " + number(outline.top) + ", " + number(outline.right) +
                              ", " + number(outline.bottom) + "]";
    return {"an outline " + hex(rgb, 6) + " at " + where, holds,
            [] { return std::string(states::OverlayWindow() ? "not drawn there" : "no overlay window"); }};
}

std::string describeSizes() {
    std::string text;
    for (HWND control : states::MagnifierControls()) {
        RECT r{};
        GetWindowRect(control, &r);
        text += (text.empty() ? "" : ", ") + number(r.right - r.left) + "x" + number(r.bottom - r.top);
    }
    return text.empty() ? "no magnifier windows" : "magnifiers of " + text;
}

Expectation layoutExpectation(const std::vector<SIZE>& sizes) {
    std::string what = sizes.size() == 1 ? "a magnifier of " : "magnifiers of ";
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        what += (i ? " and " : "") + number(sizes[i].cx) + "x" + number(sizes[i].cy);
    }
    const auto holds = [sizes](const states::Pixels*) {
        const auto controls = states::MagnifierControls();
        if (controls.size() != sizes.size()) return false;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            RECT r{};
            GetWindowRect(controls[i], &r);
            if (std::abs(r.right - r.left - sizes[i].cx) > 1 || std::abs(r.bottom - r.top - sizes[i].cy) > 1) {
                return false;
            }
        }
        return true;
    };
    return {what, holds, describeSizes};
}

Expectation engineExpectation(bool fullscreen) {
    const auto holds = [fullscreen](const states::Pixels*) {
        return fullscreen ? states::FullscreenShown() && !states::HostWindowsShown()
                          : states::HostWindowsShown() && !states::FullscreenShown();
    };
    const auto seen = [] {
        return std::string(states::FullscreenShown() ? "full-screen magnification on"
                                                     : "full-screen magnification off") +
               ", " + describeSizes();
    };
    return {fullscreen ? "full-screen magnification on, no magnifier windows"
                       : "magnifier windows, full-screen magnification off",
            holds, seen};
}

// Every output colour the same mix of the input, and not the identity: a grey picture.
bool isGrey(const MAGCOLOREFFECT& e) {
    bool identity = true;
    for (int row = 0; row < 5; ++row) {
        if (e.transform[row][0] != e.transform[row][1] || e.transform[row][1] != e.transform[row][2]) return false;
        for (int column = 0; column < 5; ++column) {
            if (e.transform[row][column] != (row == column ? 1.0f : 0.0f)) identity = false;
        }
    }
    return !identity;
}

Expectation colourExpectation(const std::string& scheme) {
    const auto matches = [scheme](const MAGCOLOREFFECT& e) {
        if (scheme == "gray") return isGrey(e);
        const auto& preset = presets.at(scheme);
        for (int i = 0; i < 25; ++i) {
            if (std::fabs(e.transform[i / 5][i % 5] - preset[i]) > 1e-4f) return false;
        }
        return true;
    };
    const auto holds = [matches](const states::Pixels*) {
        const auto effects = states::ColourEffects();
        return !effects.empty() && std::all_of(effects.begin(), effects.end(), matches);
    };
    const auto seen = [matches] {
        const auto effects = states::ColourEffects();
        const auto wrong = std::count_if(effects.begin(), effects.end(), [&](const auto& e) { return !matches(e); });
        return effects.empty() ? std::string("no magnifier windows")
                               : number(static_cast<double>(wrong)) + " of " + number(effects.size()) + " differ";
    };
    return {"every magnifier's colours " + scheme, holds, seen};
}

std::string baseName(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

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
  screenshot FILE.png             the virtual screen as a PNG, and one line "check FILE.png: ..."
                                  saying whether each state waited for since the last one shows
  wait-settings                   wait until the last settings update has ended
  wait-view X Y LEVEL...          wait until each magnifier (in screen order; else full-screen
                                  magnification) shows the zoom LEVEL with its source centred on
                                  (X, Y) as far as the display lets it, and has painted it
  wait-crosshair COLOR GAP        wait until the overlay shows the crosshair of COLOR (0xAARRGGBB)
                                  through the pointer, with a gap of GAP pixels
  wait-outline L T R B RGB        wait until the overlay shows an outline of RGB (hex) on each side of L T R B
  wait-layout WxH...              wait until the magnifiers, in screen order, have these sizes
  wait-engine fullscreen|multiwindow  wait until full-screen magnification or magnifier windows show
  wait-colors identity|inverted|gray  wait until every magnifier shows these colours
  terminate                       KIVOTerminate
  help                            this text
Each wait gives up after 120 s; the screenshot's line then says the state did not hold. Exit
status: 0, 1 when a line was rejected, 3 when a screenshot did not show what was waited for.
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
    if (soaking) {
        soak::SilenceLibraryConsole();
    } else {
        LibraryConsole::Get();  // before the library's console sink takes standard output
    }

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

    // The states the next screenshot is to show, and the screenshots' checks that did not hold.
    std::vector<Expectation> expected;
    int checksFailed = 0;
    const auto expect = [&](Expectation e) {
        e.reached = waitUntilShown([&] { return e.holds(nullptr); });
        expected.push_back(std::move(e));
    };
    std::string settingsEnded;
    std::size_t settingsEndedBefore = 0;

    const Commands commands = {
        {"logging",
         [&](const Args& a) {
             expectArgs(a, 0, "logging");
             lib.get<KIVOVoidFn>("SetupLogging")();
         }},
        {"init",
         [&](const Args& a) {
             expectArgs(a, 0, "init");
             report("KIVOInit", lib.get<KIVOBoolFn>("KIVOInit")());
         }},
        {"hello",
         [&](const Args& a) {
             expectArgs(a, 0, "hello");
             lib.get<KIVOVoidFn>("KIVOHello")();
         }},
        {"release",
         [&](const Args& a) {
             expectArgs(a, 0, "release");
             if (!soaking) report("IsReleaseBuild", lib.get<KIVOBoolFn>("IsReleaseBuild")());
         }},
        {"settings",
         [&](const Args& a) {
             expectArgs(a, 1, "settings PATH");
             // The library traces the end of each update with its path.
             settingsEnded = "Settings update from " + a[0] + " ended";
             settingsEndedBefore = LibraryConsole::Get().Count(settingsEnded);
             lib.get<KIVOConfigUpdateFn>("KIVOConfigUpdate")(a[0].c_str());
         }},
        {"wait-settings",
         [&](const Args& a) {
             expectArgs(a, 0, "wait-settings");
             if (settingsEnded.empty()) throw UsageError("no settings sent yet");
             const auto& console = LibraryConsole::Get();
             const std::size_t before = settingsEndedBefore;
             if (!waitUntilShown([&] { return console.Count(settingsEnded) > before; })) {
                 throw std::runtime_error("the settings update did not end within " + number(waitLimitMs / 1000) +
                                          " s");
             }
         }},
        {"wait-view",
         [&](const Args& a) {
             if (a.size() < 3) throw UsageError("usage: wait-view X Y LEVEL...");
             std::vector<float> levels;
             for (std::size_t i = 2; i < a.size(); ++i) levels.push_back(toFloat(a[i]));
             expect(viewExpectation(POINT{toLong(a[0]), toLong(a[1])}, levels));
         }},
        {"wait-crosshair",
         [&](const Args& a) {
             expectArgs(a, 2, "wait-crosshair COLOR GAP");
             expect(crosshairExpectation(static_cast<std::uint32_t>(std::stoull(a[0], nullptr, 0)), toLong(a[1])));
         }},
        {"wait-outline",
         [&](const Args& a) {
             expectArgs(a, 5, "wait-outline L T R B RGB");
             expect(outlineExpectation(RECT{toLong(a[0]), toLong(a[1]), toLong(a[2]), toLong(a[3])},
                                       static_cast<std::uint32_t>(std::stoul(a[4], nullptr, 16))));
         }},
        {"wait-layout",
         [&](const Args& a) {
             if (a.empty()) throw UsageError("usage: wait-layout WxH...");
             std::vector<SIZE> sizes;
             for (const auto& text : a) {
                 const auto x = text.find('x');
                 if (x == std::string::npos) throw UsageError("not a size WxH: " + text);
                 sizes.push_back(SIZE{toLong(text.substr(0, x)), toLong(text.substr(x + 1))});
             }
             expect(layoutExpectation(sizes));
         }},
        {"wait-engine",
         [&](const Args& a) {
             expectArgs(a, 1, "wait-engine fullscreen|multiwindow");
             if (a[0] != "fullscreen" && a[0] != "multiwindow")
                 throw UsageError("usage: wait-engine fullscreen|multiwindow");
             expect(engineExpectation(a[0] == "fullscreen"));
         }},
        {"wait-colors",
         [&](const Args& a) {
             expectArgs(a, 1, "wait-colors identity|inverted|gray");
             if (!presets.count(a[0])) throw UsageError("usage: wait-colors identity|inverted|gray");
             expect(colourExpectation(a[0]));
         }},
        {"zoom-in",
         [&](const Args& a) {
             expectArgs(a, 0, "zoom-in");
             lib.get<KIVOVoidFn>("KIVOIncreaseMagnification")();
         }},
        {"zoom-out",
         [&](const Args& a) {
             expectArgs(a, 0, "zoom-out");
             lib.get<KIVOVoidFn>("KIVODecreaseMagnification")();
         }},
        {"color",
         [&](const Args& a) {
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
        {"switch",
         [&](const Args& a) {
             expectArgs(a, 0, "switch");
             lib.get<KIVOVoidFn>("KIVOSwitchMagnificationWindow")();
         }},
        {"resize",
         [&](const Args& a) {
             expectArgs(a, 1, "resize grow|shrink");
             if (a[0] != "grow" && a[0] != "shrink") throw UsageError("usage: resize grow|shrink");
             lib.get<KIVOResizeFn>("KIVOResizeMagnificationWindows")(a[0] == "grow");
         }},
        {"track",
         [&](const Args& a) {
             expectArgs(a, 6, "track L T R B KEEP SOURCE");
             const LONG keep = toLong(a[4]);
             if (keep != 0 && keep != 1) throw UsageError("KEEP must be 0 or 1");
             lib.get<KIVOSetTrackingRectangleFn>("KIVOSetTrackingRectangle")(toLong(a[0]), toLong(a[1]), toLong(a[2]),
                                                                             toLong(a[3]), keep == 1, a[5].c_str());
         }},
        {"highlight",
         [&](const Args& a) {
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
        {"mouse",
         [&](const Args& a) {
             expectArgs(a, 2, "mouse X Y");
             movePointer(toLong(a[0]), toLong(a[1]));
         }},
        {"page",
         [&](const Args& a) {
             expectArgs(a, 4, "page X Y W H");
             openPage(toLong(a[0]), toLong(a[1]), toLong(a[2]), toLong(a[3]));
         }},
        {"sleep",
         [&](const Args& a) {
             expectArgs(a, 1, "sleep MS");
             const LONG ms = toLong(a[0]);
             if (ms < 0) throw UsageError("MS must not be negative");
             pumpFor(static_cast<DWORD>(ms));
         }},
        {"screenshot",
         [&](const Args& a) {
             expectArgs(a, 1, "screenshot FILE.png");
             const states::Pixels shot = captureScreen();
             if (!savePng(shot, widen(a[0]))) throw std::runtime_error("screenshot to " + a[0] + " failed");
             // One line per picture: what it was to show, and whether it does.
             std::string line = "check " + baseName(a[0]) + ":";
             if (expected.empty()) line += " nothing expected";
             for (std::size_t i = 0; i < expected.size(); ++i) {
                 const Expectation& e = expected[i];
                 const bool held = e.reached && e.holds(&shot);
                 const std::string failure = e.reached ? "not on the picture" : "not reached in time";
                 line += std::string(i ? ";" : "") + " " + e.what + ": " +
                         (held ? "held" : "did not hold, " + failure + " (" + e.seen() + ")");
                 if (!held) ++checksFailed;
             }
             expected.clear();
             if (!soaking) std::printf("%s\n", line.c_str());
         }},
        {"terminate",
         [&](const Args& a) {
             expectArgs(a, 0, "terminate");
             lib.get<KIVOVoidFn>("KIVOTerminate")();
         }},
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
    if (checksFailed > 0) return 3;
    return errors == 0 ? 0 : 1;
}
