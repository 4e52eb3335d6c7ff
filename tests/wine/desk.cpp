#include "desk.h"

#include "stand_in.h"

#include <magnification.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <future>
#include <ostream>

#include <fmt/format.h>

#include "kivo/platform/win_handles.h"
#include "kivo_library.h"
#include "watchdog.h"

bool operator==(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::ostream& operator<<(std::ostream& out, const RECT& r) {
    return out << "[" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << "]";
}

std::ostream& operator<<(std::ostream& out, const POINT& p) { return out << "(" << p.x << ", " << p.y << ")"; }

namespace {

// Wine turns X events (a window mapped, moved or restacked under the pointer, a warp seen by
// another thread) into pointer reports of its own, each carrying wherever the X pointer was
// when the event was made: a report handled late takes a lens back to an earlier position.
// Windows sends no such reports. They come as hardware input, while every move this process
// makes (the test's and the library's own SendInput) is injected; this hook, called before the
// library's (the last hook installed is called first), passes on only the injected ones.
LRESULT CALLBACK OnlyInjectedMoves(int code, WPARAM message, LPARAM lParam) {
    if (code == HC_ACTION && !(reinterpret_cast<const MSLLHOOKSTRUCT*>(lParam)->flags & LLMHF_INJECTED)) return 1;
    return CallNextHookEx(nullptr, code, message, lParam);
}

LONG aside(LONG x) { return x > GetSystemMetrics(SM_XVIRTUALSCREEN) ? x - 1 : x + 1; }

}  // namespace

PointerSurface::PointerSurface() : ready(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    thread = std::thread([this] {
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
        threadId = GetCurrentThreadId();
        HHOOK filter = SetWindowsHookExW(WH_MOUSE_LL, OnlyInjectedMoves, GetModuleHandleW(nullptr), 0);
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"kivo-test-pointer-surface";
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
        RegisterClassW(&wc);
        const int x = GetSystemMetrics(SM_XVIRTUALSCREEN), y = GetSystemMetrics(SM_YVIRTUALSCREEN);
        const int w = GetSystemMetrics(SM_CXVIRTUALSCREEN), h = GetSystemMetrics(SM_CYVIRTUALSCREEN);
        HWND hwnd = CreateWindowExW(WS_EX_NOACTIVATE, wc.lpszClassName, L"pointer surface", WS_POPUP, x, y, w, h,
                                    nullptr, nullptr, wc.hInstance, nullptr);
        ShowWindow(hwnd, SW_SHOWNA);
        SetEvent(ready);
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
        DestroyWindow(hwnd);
        UnregisterClassW(wc.lpszClassName, wc.hInstance);
        if (filter) UnhookWindowsHookEx(filter);
    });
    WaitForSingleObject(ready, INFINITE);
}

PointerSurface::~PointerSurface() {
    PostThreadMessageW(threadId, WM_QUIT, 0, 0);
    thread.join();
    CloseHandle(ready);
}

void SendPointerMove(LONG x, LONG y) {
    const int vx = GetSystemMetrics(SM_XVIRTUALSCREEN), vy = GetSystemMetrics(SM_YVIRTUALSCREEN);
    const int vw = GetSystemMetrics(SM_CXVIRTUALSCREEN), vh = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    INPUT input{};
    input.type = INPUT_MOUSE;
    // Absolute coordinates in 1/65536 of the virtual screen, rounded up: Wine takes
    // left + dx * width / 65536, rounded down, which is then exactly x.
    const auto toAbsolute = [](LONG offset, int extent) {
        return static_cast<LONG>(
            std::min<LONGLONG>((static_cast<LONGLONG>(offset) * 65536 + extent - 1) / extent, 65535));
    };
    input.mi.dx = toAbsolute(x - vx, vw);
    input.mi.dy = toAbsolute(y - vy, vh);
    input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_VIRTUALDESK | MOUSEEVENTF_ABSOLUTE;
    SendInput(1, &input, sizeof(INPUT));
}

void MovePointer(LONG x, LONG y) {
    // The hooks see the move as an injected one. Wine's server then holds (x, y) but, while a
    // low-level hook is installed, does not move the X pointer; SetCursorPos to a point it
    // already holds does nothing, so the pointer is warped there from a pixel aside. Each warp
    // comes back to the hooks as a report of Wine's own, which a PointerSurface keeps from the
    // library.
    SendPointerMove(x, y);
    SetCursorPos(aside(x), y);
    SetCursorPos(x, y);
}

bool MovePointerAndWait(LONG x, LONG y, const std::function<bool()>& reached, std::chrono::milliseconds timeout) {
    // From a pixel aside, which only the system cursor takes: Wine reports no move to where the
    // pointer already is, and the hooks see one move, so `reached` tells that it was taken.
    SetCursorPos(aside(x), y);
    MovePointer(x, y);
    return WaitUntil(reached, timeout);
}

namespace {

// kivo_pixel_reader.exe and the pipes to it; it ends when its input pipe closes with this process.
class PixelReader {
public:
    PixelReader() {
        SECURITY_ATTRIBUTES inherited{sizeof(inherited), nullptr, TRUE};
        HANDLE childIn = nullptr, toChildEnd = nullptr, fromChildEnd = nullptr, childOut = nullptr;
        if (!CreatePipe(&childIn, &toChildEnd, &inherited, 0)) return;
        UniqueKernelHandle childInput(childIn);
        toChild.reset(toChildEnd);
        if (!CreatePipe(&fromChildEnd, &childOut, &inherited, 0)) return;
        UniqueKernelHandle childOutput(childOut);
        fromChild.reset(fromChildEnd);
        SetHandleInformation(toChild.get(), HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(fromChild.get(), HANDLE_FLAG_INHERIT, 0);

        wchar_t path[MAX_PATH];
        const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
        if (length == 0 || length >= MAX_PATH) return;
        std::wstring program(path, length);
        program = program.substr(0, program.find_last_of(L"\\/") + 1) + L"kivo_pixel_reader.exe";
        std::wstring commandLine = L"\"" + program + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = childInput.get();
        startup.hStdOutput = childOutput.get();
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        PROCESS_INFORMATION created{};
        if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                            &created)) {
            std::fprintf(stderr, "cannot start %ls: error %lu\n", program.c_str(), GetLastError());
            return;
        }
        CloseHandle(created.hThread);
        process.reset(created.hProcess);
    }

    COLORREF Read(HWND hwnd, int x, int y) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!process) return CLR_INVALID;
        const std::string request = fmt::format(
            "{} {} {}\n", static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(hwnd)), x, y);
        DWORD written = 0;
        if (!WriteFile(toChild.get(), request.data(), static_cast<DWORD>(request.size()), &written, nullptr) ||
            written != request.size())
            return CLR_INVALID;
        std::string answer;
        char c = 0;
        DWORD read = 0;
        while (ReadFile(fromChild.get(), &c, 1, &read, nullptr) && read == 1 && c != '\n') answer += c;
        if (c != '\n') return CLR_INVALID;  // the helper is gone
        return static_cast<COLORREF>(std::strtoul(answer.c_str(), nullptr, 10));
    }

private:
    std::mutex mutex;
    UniqueKernelHandle process, toChild, fromChild;
};

}  // namespace

COLORREF WindowPixel(HWND hwnd, int x, int y) {
    static PixelReader reader;
    return reader.Read(hwnd, x, y);
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        Sleep(5);
    }
}

namespace {

bool isHostWindow(HWND hwnd) {
    wchar_t name[64];
    return GetClassNameW(hwnd, name, 64) && wcscmp(name, L"HostWindow") == 0;
}

}  // namespace

WindowState StateOf(HWND hwnd) {
    WindowState s;
    s.hwnd = hwnd;
    GetWindowRect(hwnd, &s.rect);
    s.style = GetWindowLongPtrW(hwnd, GWL_STYLE);
    s.exStyle = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
    COLORREF key = 0;
    GetLayeredWindowAttributes(hwnd, &key, &s.alpha, &s.layeredFlags);
    EnumChildWindows(
        hwnd, [](HWND, LPARAM count) CALLBACK -> BOOL { return ++*reinterpret_cast<std::size_t*>(count), TRUE; },
        reinterpret_cast<LPARAM>(&s.children));
    return s;
}

std::vector<WindowState> HostWindows() {
    std::vector<HWND> found;
    EnumWindows(
        [](HWND hwnd, LPARAM context) CALLBACK -> BOOL {
            DWORD pid = 0;
            GetWindowThreadProcessId(hwnd, &pid);
            if (pid == GetCurrentProcessId() && isHostWindow(hwnd))
                reinterpret_cast<std::vector<HWND>*>(context)->push_back(hwnd);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    std::vector<WindowState> states;
    for (HWND hwnd : found) states.push_back(StateOf(hwnd));
    return states;
}

float FirstMagnifierLevel(HWND host) {
    const HWND child = FindWindowExW(host, nullptr, L"Magnifier", nullptr);
    return child == nullptr ? 0.0f : LevelOf(child);
}

std::vector<RECT> HostRects() {
    std::vector<RECT> rects;
    for (const auto& s : HostWindows()) rects.push_back(s.rect);
    return rects;
}

std::vector<RECT> MonitorRects() {
    std::vector<RECT> rects;
    EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR monitor, HDC, LPRECT, LPARAM context) CALLBACK -> BOOL {
            MONITORINFO info{};
            info.cbSize = sizeof(info);
            GetMonitorInfoW(monitor, &info);
            reinterpret_cast<std::vector<RECT>*>(context)->push_back(info.rcMonitor);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&rects));
    return rects;
}

RECT MonitorRectAt(std::size_t index) { return MonitorRects().at(index); }

bool AnnounceDisplayChange() {
    DEVMODEW mode{};
    mode.dmSize = sizeof(mode);
    return EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode) &&
           ChangeDisplaySettingsExW(nullptr, &mode, nullptr, 0, nullptr) == DISP_CHANGE_SUCCESSFUL;
}

DWORD HostWindowThread() {
    const auto hosts = HostWindows();
    return hosts.empty() ? 0 : GetWindowThreadProcessId(hosts.front().hwnd, nullptr);
}

namespace {

// The hook procedures have no context argument: one recorder at a time.
struct RecorderState {
    mutable std::mutex lock;
    std::vector<HostWindowRecorder::Move> moves;
    std::size_t creations = 0;
    std::function<void(HWND, const WINDOWPOS&)> onMoveStart;
} recorder;

LRESULT CALLBACK callProc(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HC_ACTION) {
        const auto* call = reinterpret_cast<const CWPSTRUCT*>(lParam);
        if ((call->message == WM_WINDOWPOSCHANGED || call->message == WM_WINDOWPOSCHANGING) &&
            isHostWindow(call->hwnd)) {
            const auto* pos = reinterpret_cast<const WINDOWPOS*>(call->lParam);
            if (!(pos->flags & SWP_NOMOVE)) {
                std::function<void(HWND, const WINDOWPOS&)> action;
                {
                    std::lock_guard guard(recorder.lock);
                    if (call->message == WM_WINDOWPOSCHANGED) {
                        recorder.moves.push_back({call->hwnd, POINT{pos->x, pos->y}, SIZE{pos->cx, pos->cy}});
                    } else {
                        action = recorder.onMoveStart;
                    }
                }
                if (action) action(call->hwnd, *pos);
            }
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

LRESULT CALLBACK cbtProc(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_CREATEWND) {
        const auto* create = reinterpret_cast<const CBT_CREATEWNDW*>(lParam);
        const wchar_t* cls = create->lpcs->lpszClass;
        // The class may come as an atom.
        if (!IS_INTRESOURCE(cls) && wcscmp(cls, L"HostWindow") == 0) {
            std::lock_guard guard(recorder.lock);
            ++recorder.creations;
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace

HostWindowRecorder::HostWindowRecorder(DWORD threadId) {
    Clear();
    callHook = SetWindowsHookExW(WH_CALLWNDPROC, callProc, nullptr, threadId);
    cbtHook = SetWindowsHookExW(WH_CBT, cbtProc, nullptr, threadId);
}

HostWindowRecorder::~HostWindowRecorder() {
    if (callHook) UnhookWindowsHookEx(callHook);
    if (cbtHook) UnhookWindowsHookEx(cbtHook);
    SetOnMoveStart(nullptr);
}

std::vector<HostWindowRecorder::Move> HostWindowRecorder::Moves() const {
    std::lock_guard guard(recorder.lock);
    return recorder.moves;
}

std::size_t HostWindowRecorder::Creations() const {
    std::lock_guard guard(recorder.lock);
    return recorder.creations;
}

void HostWindowRecorder::Clear() {
    std::lock_guard guard(recorder.lock);
    recorder.moves.clear();
    recorder.creations = 0;
}

void HostWindowRecorder::SetOnMoveStart(std::function<void(HWND, const WINDOWPOS&)> action) {
    std::lock_guard guard(recorder.lock);
    recorder.onMoveStart = std::move(action);
}

void RunWithDeadline(const std::string& what, const std::function<void()>& call, std::chrono::milliseconds timeout) {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    std::thread([call, done] {
        call();
        done->set_value();
    }).detach();
    // KIVO_TEST_DEADLINE_MS lengthens the wait, to attach a debugger to a hung library.
    if (const char* ms = std::getenv("KIVO_TEST_DEADLINE_MS")) timeout = std::chrono::milliseconds(std::atoll(ms));
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool reported = false;
    // Once the hang is being reported, the call's end no longer matters: the program ends.
    while (finished.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready || reported) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        if (!reported && std::chrono::steady_clock::now() >= deadline) {
            reported = true;
            // Reported as the watchdog reports a hang, so that the test summary shows where it
            // stopped; from a thread of its own, as this one goes on handling its windows'
            // messages meanwhile: a hung call may be waiting for them.
            std::thread([what, timeout] {
                std::fprintf(stderr,
                             "WATCHDOG: the test hung in %s (no return within %lld ms); the stacks of its threads:\n",
                             what.c_str(), static_cast<long long>(timeout.count()));
                std::fflush(stderr);
                PrintThreadStacks();
                std::fprintf(stderr, "WATCHDOG: end of the stacks\n");
                std::fflush(stderr);
                TerminateProcess(GetCurrentProcess(), 3);
            }).detach();
        }
        if (reported) Sleep(5);
    }
}
