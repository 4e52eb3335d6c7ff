/*
 * Finds the viewer's window, measures it, reads screen pixels, sends synthetic input and runs
 * programs in folders of their own. RunningViewer ties these together: it writes the settings,
 * starts the process in its ProgramPlace, and ends it with Escape sent to the window found by
 * class and title. Program owns the process and thread handles, and a null process handle stands
 * for a program that did not start.
 */
#include "win_desk.h"

#include <vector>

#include "support.h"

namespace tavlo::test {

HWND FindViewerWindow() { return FindWindowW(L"Main HighGUI class", L"Tavlo"); }

// A null window gives the defaults: an empty rectangle and every flag false.
WindowFacts Facts(HWND window) {
    WindowFacts f;
    if (window == nullptr) return f;
    RECT client{};
    GetClientRect(window, &client);
    POINT origin{0, 0};
    // GetClientRect reports a rectangle that starts at 0, 0, so the position on the screen has to
    // come from here.
    ClientToScreen(window, &origin);
    f.client = {origin.x, origin.y, client.right - client.left, client.bottom - client.top};
    const LONG style = GetWindowLongW(window, GWL_STYLE);
    const LONG exStyle = GetWindowLongW(window, GWL_EXSTYLE);
    RECT outer{};
    GetWindowRect(window, &outer);
    // Both must hold: no frame style is set, and the outer rectangle equals the client area.
    f.borderless = (style & (WS_BORDER | WS_DLGFRAME | WS_THICKFRAME)) == 0 &&
                   cv::Rect(outer.left, outer.top, outer.right - outer.left, outer.bottom - outer.top) == f.client;
    f.topmost = (exStyle & WS_EX_TOPMOST) != 0;
    f.visible = IsWindowVisible(window) != 0;
    return f;
}

std::optional<cv::Rect> ViewerPlacement() {
    const HWND window = FindViewerWindow();
    if (window == nullptr) return std::nullopt;
    return Facts(window).client;
}

cv::Vec3b ScreenPixel(int x, int y) {
    HDC screen = GetDC(nullptr);
    const COLORREF c = GetPixel(screen, x, y);
    ReleaseDC(nullptr, screen);
    // COLORREF keeps red in its low byte, so the channels are picked by name. If GetPixel fails,
    // CLR_INVALID has all bits set and reads as white.
    return {GetBValue(c), GetGValue(c), GetRValue(c)};
}

void PressKey(HWND window, WORD vk) {
    using namespace std::chrono_literals;
    // The system gives the key to the foreground window: wait until it is this one.
    SetForegroundWindow(window);
    WaitFor([&] { return GetForegroundWindow() == window; }, 10s);
    INPUT input[2]{};
    input[0].type = INPUT_KEYBOARD;
    input[0].ki.wVk = vk;
    input[1] = input[0];
    input[1].ki.dwFlags = KEYEVENTF_KEYUP;
    // Press and release go in one call, so no other input can come between them.
    SendInput(2, input, sizeof(INPUT));
}

namespace {

void SendMouse(DWORD flags, LONG dx = 0, LONG dy = 0, DWORD data = 0) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = flags;
    input.mi.dx = dx;
    input.mi.dy = dy;
    input.mi.mouseData = data;
    SendInput(1, &input, sizeof input);
}

}  // namespace

void MovePointer(int x, int y) {
    const int vx = GetSystemMetrics(SM_XVIRTUALSCREEN), vy = GetSystemMetrics(SM_YVIRTUALSCREEN);
    const int vw = GetSystemMetrics(SM_CXVIRTUALSCREEN), vh = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    SetCursorPos(x, y);
    // Absolute coordinates run from 0 to 65535 over the whole virtual desktop, whose origin is
    // negative when a monitor lies left of or above the primary one. With vx = 0 and vw = 1920, x
    // = 1919 gives 65535 and x = 960 gives 32785.
    SendMouse(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK, MulDiv(x - vx, 65535, vw - 1),
              MulDiv(y - vy, 65535, vh - 1));
}

void LeftButton(bool down) { SendMouse(down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP); }

// A negative delta keeps its bits in the unsigned field: -120 travels as 4294967176.
void TurnWheel(int delta) { SendMouse(MOUSEEVENTF_WHEEL, 0, 0, static_cast<DWORD>(delta)); }

Program::Program(const std::filesystem::path& exe, const std::filesystem::path& workDir,
                 const std::filesystem::path& temp) {
    // The environment of this process, with the temporary directory replaced.
    std::map<std::wstring, std::wstring> vars;
    if (wchar_t* block = GetEnvironmentStringsW()) {
        for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
            const std::wstring entry = p;
            // The search skips the first character because Windows keeps entries such as
            // "=C:=C:\dir", whose name is "=C:".
            const auto eq = entry.find(L'=', 1);
            if (eq != std::wstring::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        FreeEnvironmentStringsW(block);
    }
    vars[L"TEMP"] = vars[L"TMP"] = temp.wstring();
    std::vector<wchar_t> env;
    for (const auto& [k, v] : vars) {
        const std::wstring entry = k + L"=" + v;
        env.insert(env.end(), entry.begin(), entry.end());
        env.push_back(0);
    }
    // An empty string ends the block: A=1 and B=2 become A=1, null, B=2, null, null.
    env.push_back(0);
    std::wstring command = L"\"" + exe.wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // The flag declares the block as wide characters. CreateProcessW may write to the command
    // line, hence the mutable buffer.
    if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT, env.data(),
                        workDir.c_str(), &startup, &process))
        process = {};
}

Program::~Program() {
    if (process.hProcess == nullptr) return;
    if (!Ended()) TerminateProcess(process.hProcess, 99);
    // TerminateProcess only starts the ending, so the wait makes sure the process is gone before
    // the handles close.
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

bool Program::Ended() const {
    return process.hProcess == nullptr || WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0;
}

// The handles stay open, so Wait() can still fetch the exit status afterwards.
void Program::Kill() {
    if (process.hProcess == nullptr) return;
    TerminateProcess(process.hProcess, 99);
    WaitForSingleObject(process.hProcess, INFINITE);
}

int Program::Wait() {
    if (process.hProcess == nullptr) return -1;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    return static_cast<int>(code);
}

std::filesystem::path ProgramFolder() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::filesystem::path(path).parent_path();
}

// The paths can use dir because it is declared, and so initialised, before them.
ProgramPlace::ProgramPlace() : run(dir.Path() / "run"), temp(dir.Path() / "temp"), settings(dir.Path() / "tavlo.json") {
    std::filesystem::create_directories(run);
    std::filesystem::create_directories(temp);
}

// Gives the first match in directory order, or an empty string while there is none.
std::string ProgramPlace::Log() const {
    for (const auto& entry : std::filesystem::directory_iterator(temp))
        if (entry.path().filename().string().rfind("tavlo_", 0) == 0) return ReadFile(entry.path());
    return "";
}

std::unique_ptr<Program> StartProgram(const char* program, const ProgramPlace& place) {
    return std::make_unique<Program>(ProgramFolder() / program, place.run, place.temp);
}

bool EndWithEscape(Program& program, std::chrono::milliseconds limit) {
    PressKey(FindViewerWindow(), VK_ESCAPE);
    return WaitFor([&] { return program.Ended(); }, limit);
}

// The settings must be on disk before the program starts. On destruction program goes before
// place, so the process has ended before its folder object is destroyed.
RunningViewer::RunningViewer(const std::string& settings) {
    WriteFile(place.settings, settings);
    started = std::chrono::steady_clock::now();
    program = StartProgram("tavlo.exe", place);
}

// Wait() has no time limit, so it is called only once the program is known to have ended.
int RunningViewer::End() { return EndWithEscape(*program, kDeadline) ? program->Wait() : -1; }

}  // namespace tavlo::test
