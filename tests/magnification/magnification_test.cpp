// Tests of the test stand-in magnification.dll, loaded by name as the library loads the system's.
#define KIVO_MAGAPI
#include "kivo/windows/magnification_api.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "test_only_api.h"

namespace {

// Loads the DLL once, resolves its exports into a table of function pointers and drives them
// against real windows of solid colours at known screen positions. The fixture initialises the API
// before each test and afterwards destroys the windows, drains the initialisation count and resets
// two test switches, because the DLL's state is shared by the whole process. Paint tests set a
// source, factor or effect, force a repaint and compare single pixels with colours worked out by
// hand. Controls paint on the test's thread and can be checked at once; the full-screen picture is
// painted on another thread and has to be polled.
struct Api {
    HMODULE module = nullptr;
    // decltype takes the signature from the header's declaration without using the function, so
    // the table cannot drift from the header and the test needs no import library.
    decltype(&MagInitialize) Initialize = nullptr;
    decltype(&MagUninitialize) Uninitialize = nullptr;
    decltype(&MagShowSystemCursor) ShowSystemCursor = nullptr;
    decltype(&MagSetWindowSource) SetWindowSource = nullptr;
    decltype(&MagGetWindowSource) GetWindowSource = nullptr;
    decltype(&MagSetWindowTransform) SetWindowTransform = nullptr;
    decltype(&MagGetWindowTransform) GetWindowTransform = nullptr;
    decltype(&MagSetColorEffect) SetColorEffect = nullptr;
    decltype(&MagGetColorEffect) GetColorEffect = nullptr;
    decltype(&MagSetFullscreenTransform) SetFullscreenTransform = nullptr;
    decltype(&MagGetFullscreenTransform) GetFullscreenTransform = nullptr;
    decltype(&MagSetInputTransform) SetInputTransform = nullptr;
    decltype(&MagGetInputTransform) GetInputTransform = nullptr;
    decltype(&MagSetFullscreenColorEffect) SetFullscreenColorEffect = nullptr;
    decltype(&MagGetFullscreenColorEffect) GetFullscreenColorEffect = nullptr;
    MagSetLensUseBitmapSmoothingFn SetLensUseBitmapSmoothing = nullptr;
    MagSetFullscreenUseBitmapSmoothingFn SetFullscreenUseBitmapSmoothing = nullptr;
    TestOnlyMagGetLensBitmapSmoothingFn GetLensBitmapSmoothing = nullptr;
    TestOnlyMagGetFullscreenBitmapSmoothingFn GetFullscreenBitmapSmoothing = nullptr;
    TestOnlyMagIsSystemCursorShownFn IsSystemCursorShown = nullptr;
    TestOnlyMagGetPaintCountFn GetPaintCount = nullptr;
    TestOnlyMagGetInitializeCountFn GetInitializeCount = nullptr;
    TestOnlyMagGetFullscreenWindowFn GetFullscreenWindow = nullptr;
    TestOnlyMagSetUIAccessFn SetUIAccess = nullptr;
    TestOnlyMagSetMagnifierClassMissingFn SetMagnifierClassMissing = nullptr;
};

// Deduces the pointer type from the slot, so name and slot are matched by the caller alone. The
// step through void* avoids a direct cast between unrelated function types. A missing export
// leaves null in the slot.
template <typename T>
void Resolve(HMODULE module, T& slot, const char* name) {
    slot = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

const Api& LoadApi() {
    // A function-local static is built once, on first use, and the module is not freed, so the
    // DLL's state lives on from one test to the next.
    static const Api api = [] {
        Api a;
        a.module = LoadLibraryW(L"magnification.dll");
        // On failure the table goes back with a null module and null slots; SetUp checks the
        // module before any slot is called.
        if (!a.module) return a;
#define MAG_RESOLVE(field, name) Resolve(a.module, a.field, name)
        MAG_RESOLVE(Initialize, "MagInitialize");
        MAG_RESOLVE(Uninitialize, "MagUninitialize");
        MAG_RESOLVE(ShowSystemCursor, "MagShowSystemCursor");
        MAG_RESOLVE(SetWindowSource, "MagSetWindowSource");
        MAG_RESOLVE(GetWindowSource, "MagGetWindowSource");
        MAG_RESOLVE(SetWindowTransform, "MagSetWindowTransform");
        MAG_RESOLVE(GetWindowTransform, "MagGetWindowTransform");
        MAG_RESOLVE(SetColorEffect, "MagSetColorEffect");
        MAG_RESOLVE(GetColorEffect, "MagGetColorEffect");
        MAG_RESOLVE(SetFullscreenTransform, "MagSetFullscreenTransform");
        MAG_RESOLVE(GetFullscreenTransform, "MagGetFullscreenTransform");
        MAG_RESOLVE(SetInputTransform, "MagSetInputTransform");
        MAG_RESOLVE(GetInputTransform, "MagGetInputTransform");
        MAG_RESOLVE(SetFullscreenColorEffect, "MagSetFullscreenColorEffect");
        MAG_RESOLVE(GetFullscreenColorEffect, "MagGetFullscreenColorEffect");
        MAG_RESOLVE(SetLensUseBitmapSmoothing, "MagSetLensUseBitmapSmoothing");
        MAG_RESOLVE(SetFullscreenUseBitmapSmoothing, "MagSetFullscreenUseBitmapSmoothing");
        MAG_RESOLVE(GetLensBitmapSmoothing, "TestOnlyMagGetLensBitmapSmoothing");
        MAG_RESOLVE(GetFullscreenBitmapSmoothing, "TestOnlyMagGetFullscreenBitmapSmoothing");
        MAG_RESOLVE(IsSystemCursorShown, "TestOnlyMagIsSystemCursorShown");
        MAG_RESOLVE(GetPaintCount, "TestOnlyMagGetPaintCount");
        MAG_RESOLVE(GetInitializeCount, "TestOnlyMagGetInitializeCount");
        MAG_RESOLVE(GetFullscreenWindow, "TestOnlyMagGetFullscreenWindow");
        MAG_RESOLVE(SetUIAccess, "TestOnlyMagSetUIAccess");
        MAG_RESOLVE(SetMagnifierClassMissing, "TestOnlyMagSetMagnifierClassMissing");
#undef MAG_RESOLVE
        return a;
    }();
    return api;
}

// The names that both builds of the DLL must export. The two smoothing setters are left out
// because one build lacks them.
constexpr const char* kApiNames[] = {"MagInitialize",
                                     "MagUninitialize",
                                     "MagShowSystemCursor",
                                     "MagSetWindowSource",
                                     "MagGetWindowSource",
                                     "MagSetWindowTransform",
                                     "MagGetWindowTransform",
                                     "MagSetColorEffect",
                                     "MagGetColorEffect",
                                     "MagSetFullscreenTransform",
                                     "MagGetFullscreenTransform",
                                     "MagSetInputTransform",
                                     "MagGetInputTransform",
                                     "MagSetFullscreenColorEffect",
                                     "MagGetFullscreenColorEffect"};

// A uniform scale in the layout the control takes: the factor at [0][0] and [1][1], 1 at [2][2].
// Factor(1.0f) is therefore the identity that a new control reports.
MAGTRANSFORM Factor(float f) {
    MAGTRANSFORM t{};
    t.v[0][0] = f;
    t.v[1][1] = f;
    t.v[2][2] = 1.0f;
    return t;
}

// Ones on the diagonal pass each channel through unchanged.
MAGCOLOREFFECT Identity() {
    MAGCOLOREFFECT e{};
    for (int i = 0; i < 5; ++i) e.transform[i][i] = 1.0f;
    return e;
}

// Each colour channel becomes 1 - v: -1 on the diagonal, and +1 from the offset row, which is
// multiplied by the constant 1. Red (1, 0, 0) gives (0, 1, 1), which is cyan.
MAGCOLOREFFECT Inverted() {
    MAGCOLOREFFECT e{};
    for (int i = 0; i < 3; ++i) {
        e.transform[i][i] = -1.0f;
        e.transform[4][i] = 1.0f;
    }
    e.transform[3][3] = 1.0f;
    e.transform[4][4] = 1.0f;
    return e;
}

// The overloads compare exactly, without a tolerance, because the API stores and returns copies;
// any difference is an error.
bool Same(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

bool Same(const MAGCOLOREFFECT& a, const MAGCOLOREFFECT& b) {
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c)
            if (a.transform[r][c] != b.transform[r][c]) return false;
    return true;
}

bool Same(const MAGTRANSFORM& a, const MAGTRANSFORM& b) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (a.v[r][c] != b.v[r][c]) return false;
    return true;
}

// Handles what is waiting for this thread's windows and returns when the queue is empty, without
// blocking. Tests call it because no message loop runs here.
void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// A borderless top-level window filled with one colour, or with the black brush of its class
// plus the colour in its user data. Class "MagTestSolid".
LRESULT CALLBACK SolidProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT) {
        PAINTSTRUCT ps;
        // BeginPaint also validates the update region. Without it WM_PAINT would keep coming and
        // Pump would not end.
        HDC dc = BeginPaint(hwnd, &ps);
        HBRUSH brush = CreateSolidBrush(static_cast<COLORREF>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)));
        RECT client;
        GetClientRect(hwnd, &client);
        FillRect(dc, &client, brush);
        DeleteObject(brush);
        EndPaint(hwnd, &ps);
        return 0;
    }
    // Claims the background as erased, since WM_PAINT fills the whole client area.
    if (message == WM_ERASEBKGND) return 1;
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// The classes differ in name alone and share one window procedure, so a test can vary the class
// name without changing how the window looks.
void RegisterClassOnce(const wchar_t* name) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = SolidProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = name;
    RegisterClassExW(&wc);  // a second registration fails harmlessly
}

constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kYellow = RGB(255, 255, 0);
constexpr COLORREF kGreen = RGB(0, 255, 0);
constexpr COLORREF kMagenta = RGB(255, 0, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);

// Keeps one initialisation open for the length of a test and offers helpers to create windows,
// repaint controls and read pixels.
class MagnificationTest : public ::testing::Test {
protected:
    const Api& api = LoadApi();

    void SetUp() override {
        ASSERT_NE(api.module, nullptr) << "magnification.dll not found, error " << GetLastError();
        // Raises the count to 1; tests that need the uninitialised state call Uninitialize
        // themselves.
        ASSERT_TRUE(api.Initialize());
    }

    void TearDown() override {
        // Windows go first, newest first, and a control goes with its host: the window class
        // cannot be unregistered while one of its windows exists.
        for (auto it = windows.rbegin(); it != windows.rend(); ++it) DestroyWindow(*it);
        Pump();
        LONG count = 0;
        while (api.GetInitializeCount(&count) && count > 0) api.Uninitialize();
        // Reset after the count has reached 0, so that clearing the missing-class switch just
        // stores it and does not register the class there and then.
        api.SetUIAccess(FALSE);
        api.SetMagnifierClassMissing(FALSE);
    }

    // A top-level window of class `className` at screen rectangle r, painted in `colour`, shown
    // without activation so it does not reorder the others.
    HWND Solid(const RECT& r, COLORREF colour, const wchar_t* className = L"MagTestSolid", DWORD exStyle = 0) {
        RegisterClassOnce(className);
        // Created hidden, so the colour can be stored before the first paint. Width and height
        // come from the rectangle, whose right and bottom are exclusive.
        HWND hwnd = CreateWindowExW(exStyle | WS_EX_TOOLWINDOW, className, L"solid", WS_POPUP, r.left, r.top,
                                    r.right - r.left, r.bottom - r.top, nullptr, nullptr, GetModuleHandleW(nullptr),
                                    nullptr);
        EXPECT_NE(hwnd, nullptr);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, colour);
        // A layered window stays invisible until its attributes are set; full opacity makes it
        // look like an ordinary one.
        if (exStyle & WS_EX_LAYERED) SetLayeredWindowAttributes(hwnd, 0, 255, LWA_ALPHA);
        ShowWindow(hwnd, SW_SHOWNA);
        // Paints at once, so the colour is on the screen when the function returns and a control
        // can copy it.
        UpdateWindow(hwnd);
        // The order of creation matters here: TearDown walks it backwards, and a test takes the
        // last entry as the host of its control.
        windows.push_back(hwnd);
        return hwnd;
    }

    // A magnifier control at client rectangle `child` of a new top-level host window at `host`.
    // Without MS_SHOWMAGNIFIEDCURSOR by default: the pointer must not land in checked pixels.
    HWND Magnifier(const RECT& host, const RECT& child, DWORD style = 0) {
        // The magenta host differs from the colours expected in the pictures, so a control that
        // showed its own host would be noticed. The control itself is not recorded, as destroying
        // the host destroys it.
        HWND parent = Solid(host, kMagenta, L"MagTestHost");
        HWND control = CreateWindowExW(0, WC_MAGNIFIER, L"control", WS_CHILD | WS_VISIBLE | style, child.left,
                                       child.top, child.right - child.left, child.bottom - child.top, parent, nullptr,
                                       GetModuleHandleW(nullptr), nullptr);
        EXPECT_NE(control, nullptr) << GetLastError();
        return control;
    }

    // UpdateWindow paints before it returns, but does nothing when no area is invalid, hence the
    // InvalidateRect. Pumping first lets the other windows finish their own pending paints.
    void Repaint(HWND control) {
        Pump();
        InvalidateRect(control, nullptr, TRUE);
        UpdateWindow(control);
    }

    // Takes client coordinates. A point outside the visible area yields CLR_INVALID, which equals
    // none of the expected colours, so such a probe fails instead of passing by chance.
    static COLORREF PixelAt(HWND control, int x, int y) {
        HDC dc = GetDC(control);
        COLORREF c = GetPixel(dc, x, y);
        ReleaseDC(control, dc);
        return c;
    }

    std::vector<HWND> windows;
};

// Turns a COLORREF, which holds red in its lowest byte, into the usual order: kRed prints as
// #ff0000. Comparing these strings gives readable failures.
std::string Hex(COLORREF c) {
    char text[16];
    wsprintfA(text, "#%02x%02x%02x", GetRValue(c), GetGValue(c), GetBValue(c));
    return text;
}

// ---------------------------------------------------------------------------------------------

TEST(MagnificationExports, EveryApiEntryPointIsExportedUndecorated) {
    // Needs no fixture, as it looks names up and calls nothing. An export whose name carried a
    // calling-convention suffix would not be found under the plain name.
    HMODULE full = LoadLibraryW(L"magnification.dll");
    HMODULE bare = LoadLibraryW(L"magnification-nosmoothing.dll");
    ASSERT_NE(full, nullptr);
    ASSERT_NE(bare, nullptr);
    for (const char* name : kApiNames) {
        EXPECT_NE(GetProcAddress(full, name), nullptr) << name;
        EXPECT_NE(GetProcAddress(bare, name), nullptr) << name;
    }
    for (const char* name : {"MagSetLensUseBitmapSmoothing", "MagSetFullscreenUseBitmapSmoothing"}) {
        EXPECT_NE(GetProcAddress(full, name), nullptr) << name;
        // Absence is part of the contract: it lets callers be tested against a system that lacks
        // the smoothing functions.
        EXPECT_EQ(GetProcAddress(bare, name), nullptr) << name << " must be absent from the variant";
    }
}

TEST_F(MagnificationTest, NewControlAndFullscreenStartAtFactorOneWithoutEffect) {
    HWND control = Magnifier({1000, 100, 1400, 500}, {0, 0, 400, 400});

    MAGTRANSFORM transform{};
    ASSERT_TRUE(api.GetWindowTransform(control, &transform));
    EXPECT_TRUE(Same(transform, Factor(1.0f)));
    MAGCOLOREFFECT effect{};
    ASSERT_TRUE(api.GetColorEffect(control, &effect));
    EXPECT_TRUE(Same(effect, Identity()));
    // Outputs start with values other than the expected ones, here ones for zeros, so a getter
    // that succeeds without writing is caught. The same goes for smoothing, x, y, enabled and
    // shown below.
    RECT source{1, 1, 1, 1};
    ASSERT_TRUE(api.GetWindowSource(control, &source));
    EXPECT_TRUE(Same(source, RECT{0, 0, 0, 0}));
    BOOL smoothing = TRUE;
    ASSERT_TRUE(api.GetLensBitmapSmoothing(control, &smoothing));
    EXPECT_FALSE(smoothing);

    float level = 0;
    int x = -1, y = -1;
    ASSERT_TRUE(api.GetFullscreenTransform(&level, &x, &y));
    EXPECT_EQ(level, 1.0f);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    BOOL enabled = TRUE;
    RECT from{1, 1, 1, 1}, to{1, 1, 1, 1};
    ASSERT_TRUE(api.GetInputTransform(&enabled, &from, &to));
    EXPECT_FALSE(enabled);
    EXPECT_TRUE(Same(from, RECT{0, 0, 0, 0}));
    EXPECT_TRUE(Same(to, RECT{0, 0, 0, 0}));
    ASSERT_TRUE(api.GetFullscreenColorEffect(&effect));
    EXPECT_TRUE(Same(effect, Identity()));
    ASSERT_TRUE(api.GetFullscreenBitmapSmoothing(&smoothing));
    EXPECT_FALSE(smoothing);
    BOOL shown = FALSE;
    ASSERT_TRUE(api.IsSystemCursorShown(&shown));
    EXPECT_TRUE(shown);
}

TEST_F(MagnificationTest, EverySetterIsReadBackExactly) {
    HWND control = Magnifier({1000, 100, 1400, 500}, {0, 0, 400, 400});

    // A negative left and a right and bottom of 0 make no ordinary rectangle from origin to size;
    // it must come back unchanged, without being normalised.
    const RECT source{-1280, 24, 0, 0};
    ASSERT_TRUE(api.SetWindowSource(control, source));
    RECT gotSource{};
    ASSERT_TRUE(api.GetWindowSource(control, &gotSource));
    EXPECT_TRUE(Same(gotSource, source));

    const MAGTRANSFORM transform = Factor(2.5f);
    // The API takes a non-const pointer but just copies from it, so the cast does not lead to a
    // write to the constant.
    ASSERT_TRUE(api.SetWindowTransform(control, const_cast<MAGTRANSFORM*>(&transform)));
    MAGTRANSFORM gotTransform{};
    ASSERT_TRUE(api.GetWindowTransform(control, &gotTransform));
    EXPECT_TRUE(Same(gotTransform, transform));

    MAGCOLOREFFECT effect = Inverted();
    // 1.7 has no exact float form, yet equality holds because both sides carry the same rounded
    // value.
    effect.transform[4][0] = 1.7f;
    ASSERT_TRUE(api.SetColorEffect(control, &effect));
    MAGCOLOREFFECT gotEffect{};
    ASSERT_TRUE(api.GetColorEffect(control, &gotEffect));
    EXPECT_TRUE(Same(gotEffect, effect));

    // Different numbers with different signs for x and y would show the two being swapped or a
    // sign being lost.
    ASSERT_TRUE(api.SetFullscreenTransform(3.0f, 480, -270));
    float level = 0;
    int x = 0, y = 0;
    ASSERT_TRUE(api.GetFullscreenTransform(&level, &x, &y));
    EXPECT_EQ(level, 3.0f);
    EXPECT_EQ(x, 480);
    EXPECT_EQ(y, -270);

    const RECT from{480, 270, 1440, 810}, to{0, 0, 1920, 1080};
    // Without this switch the next call is refused with ERROR_ACCESS_DENIED.
    ASSERT_TRUE(api.SetUIAccess(TRUE));
    ASSERT_TRUE(api.SetInputTransform(TRUE, &from, &to));
    BOOL enabled = FALSE;
    RECT gotFrom{}, gotTo{};
    ASSERT_TRUE(api.GetInputTransform(&enabled, &gotFrom, &gotTo));
    EXPECT_TRUE(enabled);
    EXPECT_TRUE(Same(gotFrom, from));
    EXPECT_TRUE(Same(gotTo, to));

    ASSERT_TRUE(api.SetFullscreenColorEffect(&effect));
    ASSERT_TRUE(api.GetFullscreenColorEffect(&gotEffect));
    EXPECT_TRUE(Same(gotEffect, effect));

    BOOL flag = FALSE;
    ASSERT_TRUE(api.SetLensUseBitmapSmoothing(control, TRUE));
    ASSERT_TRUE(api.GetLensBitmapSmoothing(control, &flag));
    EXPECT_TRUE(flag);
    ASSERT_TRUE(api.SetFullscreenUseBitmapSmoothing(TRUE));
    ASSERT_TRUE(api.GetFullscreenBitmapSmoothing(&flag));
    EXPECT_TRUE(flag);
    ASSERT_TRUE(api.ShowSystemCursor(FALSE));
    ASSERT_TRUE(api.IsSystemCursorShown(&flag));
    EXPECT_FALSE(flag);

    // The last MagUninitialize ends full-screen magnification and shows the cursor again.
    ASSERT_TRUE(api.Uninitialize());
    // The count went from 1 to 0 above, which reset the full-screen settings. It must rise again
    // before they can be read through the API, since the getter fails at 0.
    ASSERT_TRUE(api.Initialize());
    ASSERT_TRUE(api.GetFullscreenTransform(&level, &x, &y));
    EXPECT_EQ(level, 1.0f);
    // Was 480 before, so a 0 shows the reset and not a value left over.
    EXPECT_EQ(x, 0);
    ASSERT_TRUE(api.IsSystemCursorShown(&flag));
    EXPECT_TRUE(flag);
}

TEST_F(MagnificationTest, CallsFailBeforeInitialisationAndOnOtherWindows) {
    HWND control = Magnifier({1000, 100, 1400, 500}, {0, 0, 400, 400});
    // The fixture records the host and not the control, so the last entry is a real window that is
    // no magnifier.
    HWND notMagnifier = windows.back();  // the host window
    RECT rect{};
    // The arguments are all valid: parameters are checked before the state and the handle, and a
    // bad one would hide the error being tested.
    MAGTRANSFORM transform = Factor(2.0f);
    MAGCOLOREFFECT effect = Identity();
    float level = 0;
    int x = 0, y = 0;
    BOOL flag = FALSE;

    // One row per API function, so the same two checks run over the whole table. perControl marks
    // those that take a window handle; the others ignore the argument of run.
    struct Call {
        const char* name;
        std::function<BOOL(HWND)> run;
        bool perControl;
    };
    const std::vector<Call> calls = {
        {"MagShowSystemCursor", [&](HWND) { return api.ShowSystemCursor(TRUE); }, false},
        {"MagSetWindowSource", [&](HWND h) { return api.SetWindowSource(h, rect); }, true},
        {"MagGetWindowSource", [&](HWND h) { return api.GetWindowSource(h, &rect); }, true},
        {"MagSetWindowTransform", [&](HWND h) { return api.SetWindowTransform(h, &transform); }, true},
        {"MagGetWindowTransform", [&](HWND h) { return api.GetWindowTransform(h, &transform); }, true},
        {"MagSetColorEffect", [&](HWND h) { return api.SetColorEffect(h, &effect); }, true},
        {"MagGetColorEffect", [&](HWND h) { return api.GetColorEffect(h, &effect); }, true},
        {"MagSetLensUseBitmapSmoothing", [&](HWND h) { return api.SetLensUseBitmapSmoothing(h, TRUE); }, true},
        {"MagSetFullscreenTransform", [&](HWND) { return api.SetFullscreenTransform(2.0f, 0, 0); }, false},
        {"MagGetFullscreenTransform", [&](HWND) { return api.GetFullscreenTransform(&level, &x, &y); }, false},
        {"MagSetInputTransform", [&](HWND) { return api.SetInputTransform(TRUE, &rect, &rect); }, false},
        {"MagGetInputTransform", [&](HWND) { return api.GetInputTransform(&flag, &rect, &rect); }, false},
        {"MagSetFullscreenColorEffect", [&](HWND) { return api.SetFullscreenColorEffect(&effect); }, false},
        {"MagGetFullscreenColorEffect", [&](HWND) { return api.GetFullscreenColorEffect(&effect); }, false},
        {"MagSetFullscreenUseBitmapSmoothing", [&](HWND) { return api.SetFullscreenUseBitmapSmoothing(TRUE); }, false},
    };

    for (const Call& call : calls) {
        if (!call.perControl) continue;
        // A live window of another class and a null handle must be refused alike.
        for (HWND wrong : {notMagnifier, static_cast<HWND>(nullptr)}) {
            // Clearing the last error first makes sure the code read below was set by this call.
            SetLastError(0);
            EXPECT_FALSE(call.run(wrong)) << call.name;
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE)) << call.name;
        }
    }

    ASSERT_TRUE(api.Uninitialize());
    for (const Call& call : calls) {
        SetLastError(0);
        // The control still exists, so the state error shows that the initialisation count is
        // checked before the handle. Likewise the input transform fails for the state here and not
        // for missing UIAccess.
        EXPECT_FALSE(call.run(control)) << call.name;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_STATE)) << call.name;
    }
    SetLastError(0);
    // The count is already 0 and must stay there instead of going negative; TearDown's loop then
    // has nothing to undo.
    EXPECT_FALSE(api.Uninitialize()) << "one MagUninitialize too many";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_STATE));
}

TEST_F(MagnificationTest, ValuesThatCannotBePaintedAreRefusedAndChangeNothing) {
    HWND control = Magnifier({1000, 100, 1400, 500}, {0, 0, 400, 400});
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Below 1.0 is no valid factor for the control.
    for (float factor : {0.99f, 0.5f, 0.0f, -2.0f, nan, inf}) {
        // 0.99 lies just under the limit, 0 and -2 are finite but too small, and NaN and infinity
        // are caught by the finiteness check.
        MAGTRANSFORM t = Factor(factor);
        SetLastError(0);
        EXPECT_FALSE(api.SetWindowTransform(control, &t)) << factor;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << factor;
    }
    // Full screen: factors from 1.0 to 4096, offsets within 262144 of the primary's corner.
    const struct {
        // The second row sits exactly on the limits and must pass; other rows go just past one of
        // them, such as 262145 or 4096.5. That accepted row also starts the full-screen painter,
        // which TearDown ends.
        float level;
        int x, y;
        bool accepted;
    } fullscreen[] = {
        {1.0f, 0, 0, true},        {4096.0f, 262144, -262144, true},
        {0.99f, 0, 0, false},      {4096.5f, 0, 0, false},
        {nan, 0, 0, false},        {inf, 0, 0, false},
        {2.0f, 262145, 0, false},  {2.0f, 0, -262145, false},
        {2.0f, -262145, 0, false},
    };
    for (const auto& c : fullscreen) {
        // Adds the row's values to any failure message, since the checks in the loop look alike.
        SCOPED_TRACE(testing::Message() << c.level << " " << c.x << " " << c.y);
        SetLastError(0);
        EXPECT_EQ(api.SetFullscreenTransform(c.level, c.x, c.y) != FALSE, c.accepted);
        if (!c.accepted) EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    MAGCOLOREFFECT bad = Identity();
    // One bad element in an otherwise valid matrix is enough for a refusal.
    bad.transform[2][0] = nan;
    EXPECT_FALSE(api.SetColorEffect(control, &bad));
    EXPECT_FALSE(api.SetColorEffect(control, nullptr));
    EXPECT_FALSE(api.GetWindowSource(control, nullptr));

    // The control still has the values it was created with, so none of the refused calls stored a
    // part of its argument.
    MAGTRANSFORM transform{};
    ASSERT_TRUE(api.GetWindowTransform(control, &transform));
    EXPECT_TRUE(Same(transform, Factor(1.0f)));
    MAGCOLOREFFECT effect{};
    ASSERT_TRUE(api.GetColorEffect(control, &effect));
    EXPECT_TRUE(Same(effect, Identity()));
}

TEST_F(MagnificationTest, TheInputTransformNeedsUIAccess) {
    const RECT from{480, 270, 1440, 810}, to{0, 0, 1920, 1080};
    // Switching off is refused as well, so a process without UIAccess cannot touch the setting in
    // either direction.
    for (const BOOL enabled : {TRUE, FALSE}) {
        SetLastError(0);
        EXPECT_FALSE(api.SetInputTransform(enabled, &from, &to)) << enabled;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << enabled;
    }
    // Starts as TRUE so that the FALSE expected below must have been written by the getter.
    BOOL on = TRUE;
    RECT gotFrom{}, gotTo{};
    ASSERT_TRUE(api.GetInputTransform(&on, &gotFrom, &gotTo));
    EXPECT_FALSE(on);
    EXPECT_TRUE(Same(gotFrom, RECT{}));

    // The same call with the same rectangles now succeeds, which leaves the missing access as the
    // sole reason for the refusals above.
    ASSERT_TRUE(api.SetUIAccess(TRUE));
    EXPECT_TRUE(api.SetInputTransform(TRUE, &from, &to));
    ASSERT_TRUE(api.GetInputTransform(&on, &gotFrom, &gotTo));
    EXPECT_TRUE(on);
    EXPECT_TRUE(Same(gotFrom, from));
}

TEST_F(MagnificationTest, WithoutTheMagnifierClassNoControlCanBeCreated) {
    HWND parent = Solid({1000, 100, 1400, 500}, kMagenta, L"MagTestHost");
    const auto create = [&] {
        return CreateWindowExW(0, WC_MAGNIFIER, L"control", WS_CHILD | WS_VISIBLE, 0, 0, 100, 100, parent, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
    };
    // As on a system without it: initialisation still succeeds, creation fails.
    ASSERT_TRUE(api.Uninitialize());
    // Set between Uninitialize and Initialize, because the class is registered on the first
    // initialisation, and that is where the switch is looked at.
    ASSERT_TRUE(api.SetMagnifierClassMissing(TRUE));
    ASSERT_TRUE(api.Initialize());
    SetLastError(0);
    EXPECT_EQ(create(), nullptr);
    // Creation must also leave an error code for the caller to report, though which one is left
    // open.
    EXPECT_NE(GetLastError(), 0u);
    // The size member must be filled in before the call, or the lookup would fail for that reason
    // instead.
    WNDCLASSEXW info{sizeof(info)};
    EXPECT_FALSE(GetClassInfoExW(nullptr, WC_MAGNIFIER, &info));

    // Switched back while initialised: the class is there at once.
    ASSERT_TRUE(api.SetMagnifierClassMissing(FALSE));
    // Works without another Initialize, because clearing the switch while initialised registers
    // the class straight away.
    HWND control = create();
    EXPECT_NE(control, nullptr) << GetLastError();
    // It cannot go while a control exists.
    EXPECT_FALSE(api.SetMagnifierClassMissing(TRUE));
    DestroyWindow(control);
}

TEST_F(MagnificationTest, AnotherThreadReadsWholeValuesWhileTheySwitch) {
    HWND control = Magnifier({1000, 100, 1400, 500}, {0, 0, 400, 400});
    // The two rectangles differ in all four members, so any mix of them equals neither and counts
    // as torn.
    const RECT a{100, 200, 300, 400};
    const RECT b{-5000, -6000, -7000, -8000};
    // Set before the reader starts; otherwise it could read the initial zero rectangle and count
    // it as torn.
    ASSERT_TRUE(api.SetWindowSource(control, a));

    std::atomic<bool> stop{false};
    std::atomic<int> reads{0}, torn{0}, failed{0};
    std::thread reader([&] {
        // A failed read or a torn value is counted and not asserted here, so the loop runs on and
        // the main thread judges the totals after the join.
        while (!stop.load()) {
            RECT r{};
            if (!api.GetWindowSource(control, &r)) {
                ++failed;
            } else if (!Same(r, a) && !Same(r, b)) {
                ++torn;
            }
            ++reads;
        }
    });
    // Odd steps write a and even steps write b. The last step, 19999, is odd, so a is the value
    // left behind.
    for (int i = 0; i < 20000; ++i) api.SetWindowSource(control, (i & 1) ? a : b);
    while (reads.load() < 1000) std::this_thread::yield();
    stop = true;
    // Joined before the counters and the control are looked at again, so no read is still under
    // way.
    reader.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(torn.load(), 0);

    RECT last{};
    // A new thread, which has set nothing itself, must see the last value. The join comes before
    // the comparison, so last is complete by then.
    std::thread([&] { api.GetWindowSource(control, &last); }).join();
    EXPECT_TRUE(Same(last, a));
}

// Screen layout of the paint tests (the control's host is far to the right of its source):
//
//   100      200      300          1000           1400
//   +--------+--------+ 100        +--------------+
//   |  red   |  blue  |            | host + child |
//   |   +----+---+    | 150        |  400 x 400   |
//   |   | yellow |    |            +--------------+
//   |   +--------+    | 200
//   +--------+--------+ 300
TEST_F(MagnificationTest, PaintsTheSourceScaledByItsFactorInZOrder) {
    // Each new window is placed above the earlier ones, so the order of these calls is the
    // stacking order the picture must show.
    Solid({100, 100, 200, 300}, kRed);
    Solid({200, 100, 300, 300}, kBlue);
    Solid({150, 150, 250, 200}, kYellow);  // created last: on top of both
    HWND control = Magnifier({1000, 100, 1400, 500}, {0, 0, 400, 400});

    // Origin (100, 100) at factor 2 shows the screen from (100, 100) to (300, 300).
    ASSERT_TRUE(api.SetWindowSource(control, {100, 100, 0, 0}));
    MAGTRANSFORM two = Factor(2.0f);
    ASSERT_TRUE(api.SetWindowTransform(control, &two));
    LONG before = 0, after = 0;
    // The count is compared as greater and not as one more, because Pump inside Repaint may
    // already cause a paint.
    ASSERT_TRUE(api.GetPaintCount(control, &before));
    Repaint(control);
    ASSERT_TRUE(api.GetPaintCount(control, &after));
    EXPECT_GT(after, before);

    struct Probe {
        int x, y;
        COLORREF expected;
    };
    // Control points map to 100 + x / 2: (105, 105) is screen 152.5, inside yellow, while (95,
    // 105) is screen 147.5 across and still red. Probes on both sides of an edge keep 5 control
    // pixels away from it, so rounding at the edge does not matter.
    const Probe probes[] = {
        {5, 5, kRed},      {95, 95, kRed},      {105, 95, kRed},      // screen (152, 147): red
        {95, 105, kRed},   {105, 105, kYellow}, {295, 195, kYellow},  // yellow at 100..300 x 100..200
        {305, 105, kBlue}, {395, 5, kBlue},     {205, 205, kBlue},
        {195, 205, kRed},  {5, 395, kRed},      {395, 395, kBlue},
    };
    for (const Probe& p : probes) EXPECT_EQ(Hex(PixelAt(control, p.x, p.y)), Hex(p.expected)) << p.x << "," << p.y;

    // Origin (250, 250) at factor 1: the blue window's corner, then the black desktop.
    ASSERT_TRUE(api.SetWindowSource(control, {250, 250, 0, 0}));
    MAGTRANSFORM one = Factor(1.0f);
    ASSERT_TRUE(api.SetWindowTransform(control, &one));
    // The setters just store their values; the picture checked below needs this repaint.
    Repaint(control);
    // 250 + 49 = 299 is the last blue pixel, as the window's right and bottom edge of 300 is
    // exclusive; 250 + 50 = 300 is already desktop.
    EXPECT_EQ(Hex(PixelAt(control, 49, 49)), Hex(kBlue));
    EXPECT_EQ(Hex(PixelAt(control, 50, 49)), Hex(kBlack));
    EXPECT_EQ(Hex(PixelAt(control, 49, 50)), Hex(kBlack));
}

TEST_F(MagnificationTest, RecoloursWithTheColourMatrixOnTheRowVectorRgbaOne) {
    Solid({100, 100, 300, 300}, kRed);
    HWND control = Magnifier({1000, 100, 1400, 500}, {0, 0, 400, 400});
    ASSERT_TRUE(api.SetWindowSource(control, {100, 100, 0, 0}));

    // Rows are inputs and columns are outputs, so [0][2] sends red to blue. From red this gives no
    // red, 0.2 x 255 = 51 green and full blue.
    MAGCOLOREFFECT swapRedBlueLiftGreen{};  // red -> blue, blue -> red, green + 0.2
    swapRedBlueLiftGreen.transform[0][2] = 1.0f;
    swapRedBlueLiftGreen.transform[1][1] = 1.0f;
    swapRedBlueLiftGreen.transform[2][0] = 1.0f;
    swapRedBlueLiftGreen.transform[3][3] = 1.0f;
    swapRedBlueLiftGreen.transform[4][1] = 0.2f;
    swapRedBlueLiftGreen.transform[4][4] = 1.0f;
    MAGCOLOREFFECT alphaIntoGreen = Identity();  // alpha enters as 1: green + 0.4
    // Row 3 is multiplied by alpha, which is 1 for screen pixels, so it acts like an offset: 0.4 x
    // 255 = 102 green.
    alphaIntoGreen.transform[3][1] = 0.4f;
    MAGCOLOREFFECT overdriven = Identity();  // 3 x red and -1 offset on blue: clamped
    // Red comes to 3 and blue to -1 before clamping, and must end at 255 and 0 instead of wrapping
    // round.
    overdriven.transform[0][0] = 3.0f;
    overdriven.transform[4][2] = -1.0f;

    struct Case {
        const char* name;
        MAGCOLOREFFECT effect;
        COLORREF expected;
    };
    const Case cases[] = {
        {"identity", Identity(), kRed},
        {"inverted", Inverted(), RGB(0, 255, 255)},
        {"swap red and blue, lift green", swapRedBlueLiftGreen, RGB(0, 51, 255)},
        {"alpha row", alphaIntoGreen, RGB(255, 102, 0)},
        {"clamped", overdriven, RGB(255, 0, 0)},
    };
    for (const Case& c : cases) {
        // The setter takes a non-const pointer, so the constant table entry is copied first.
        MAGCOLOREFFECT effect = c.effect;
        ASSERT_TRUE(api.SetColorEffect(control, &effect)) << c.name;
        Repaint(control);
        // At the default factor 1 this point shows screen (200, 200), well inside the red window.
        EXPECT_EQ(Hex(PixelAt(control, 100, 100)), Hex(c.expected)) << c.name;
    }
    // The black desktop beyond the red window under inversion.
    MAGCOLOREFFECT inverted = Inverted();
    ASSERT_TRUE(api.SetColorEffect(control, &inverted));
    Repaint(control);
    // Screen (350, 350) lies outside the red window, which ends at 300, so black must turn white:
    // areas without a window are recoloured too.
    EXPECT_EQ(Hex(PixelAt(control, 250, 250)), Hex(RGB(255, 255, 255)));

    // The control style MS_INVERTCOLORS inverts without any colour effect.
    HWND styled = Magnifier({1000, 600, 1200, 800}, {0, 0, 200, 200}, MS_INVERTCOLORS);
    // No effect is set on this control, so it still has the identity; the cyan expected from red
    // can come from the style alone.
    ASSERT_TRUE(api.SetWindowSource(styled, {100, 100, 0, 0}));
    Repaint(styled);
    EXPECT_EQ(Hex(PixelAt(styled, 50, 50)), Hex(RGB(0, 255, 255)));
}

// The source covers a green window and, on top of it, a window the control must not show; the
// control must show green. The own host has a magenta strip beside the control inside the source.
TEST_F(MagnificationTest, FullscreenPaintsTheScreenScaledAndRecolouredOnlyWhileMagnifying) {
    Solid({0, 0, 400, 400}, kBlue);
    Solid({100, 100, 200, 200}, kRed);
    SetCursorPos(1800, 1000);  // the cursor is drawn into the picture: away from the probes
    // Factor 2 with offsets (50, 50): the screen point X shows the source point 50 + X / 2.
    ASSERT_TRUE(api.SetFullscreenTransform(2.0f, 50, 50));
    // The setter above waits until the painter's thread has created its window, so the handle can
    // be asked for right away without polling.
    HWND picture = nullptr;
    ASSERT_TRUE(api.GetFullscreenWindow(&picture));
    ASSERT_NE(picture, nullptr);
    // Polls for at least 10 seconds (400 x 25 ms) until the window is visible and all probes match
    // in the same round, since another thread paints it. When the time is up it records the
    // colours found.
    const auto shows = [&](const std::vector<std::pair<POINT, COLORREF>>& probes) {
        for (int i = 0; i < 400; ++i) {
            // Keeps this thread's windows painting while it waits, as the picture is composed from
            // them.
            Pump();
            bool all = IsWindowVisible(picture) != FALSE;
            // Screen points map to 50 + X / 2: 290 gives 195, still red; 310 gives 205, blue; 690
            // gives 395, just inside the blue window; 760 gives 430, beyond it.
            for (const auto& [at, colour] : probes) all = all && PixelAt(picture, at.x, at.y) == colour;
            if (all) return true;
            Sleep(25);
        }
        for (const auto& [at, colour] : probes)
            ADD_FAILURE() << at.x << "," << at.y << " shows " << Hex(PixelAt(picture, at.x, at.y)) << ", not "
                          << Hex(colour);
        return false;
    };
    // Red covers the source 100..200, that is the screen 100..300.
    EXPECT_TRUE(shows({{{150, 150}, kRed},
                       {{290, 290}, kRed},
                       {{90, 90}, kBlue},
                       {{310, 310}, kBlue},
                       {{690, 690}, kBlue},
                       {{760, 760}, kBlack}}));
    MAGCOLOREFFECT inverted = Inverted();
    // The factor stays at 2, so the same places are checked: red turns cyan and blue turns yellow.
    ASSERT_TRUE(api.SetFullscreenColorEffect(&inverted));
    EXPECT_TRUE(shows({{{150, 150}, RGB(0, 255, 255)}, {{90, 90}, RGB(255, 255, 0)}}));

    // Factor 1 without an effect magnifies nothing: the picture goes away.
    MAGCOLOREFFECT identity = Identity();
    ASSERT_TRUE(api.SetFullscreenColorEffect(&identity));
    // Both settings have to go back. After the effect alone the factor of 2 would still keep the
    // picture up.
    ASSERT_TRUE(api.SetFullscreenTransform(1.0f, 0, 0));
    // Hiding happens on the painter's thread after a posted message, so it is awaited with the
    // same limit as above. The window is hidden and not destroyed, which keeps the handle usable.
    for (int i = 0; i < 400 && IsWindowVisible(picture); ++i) {
        Pump();
        Sleep(25);
    }
    EXPECT_FALSE(IsWindowVisible(picture));
}

TEST_F(MagnificationTest, NeverShowsItsOwnHostOrOtherHostsOrClickThroughWindows) {
    // The green window lies behind everything else in the sources, so green at a probe means that
    // the window above it was left out.
    Solid({600, 100, 1300, 700}, kGreen);
    // Host at (700, 200) 400 x 400, control on its left half; the right half is magenta.
    HWND control = Magnifier({700, 200, 1100, 600}, {0, 0, 200, 400});
    // A window of the library's host class and a layered click-through overlay, both yellow.
    Solid({1150, 250, 1250, 350}, kYellow, L"HostWindow");
    Solid({1150, 450, 1250, 550}, kYellow, L"MagTestOverlay", WS_EX_LAYERED | WS_EX_TRANSPARENT);
    // A plain window in the same source is shown: the check that the source really is read there.
    Solid({1260, 250, 1290, 280}, kBlue);

    // The control is 200 wide and shows the screen from x = 1100 to 1300, which holds the two
    // yellow windows and the blue one but no part of its own host.
    ASSERT_TRUE(api.SetWindowSource(control, {1100, 200, 0, 0}));  // right of the own host
    Repaint(control);
    struct Probe {
        const char* what;
        int x, y;
        COLORREF expected;
    };
    // At factor 1 the probes are screen (1200, 300), (1200, 500) and (1275, 265), each inside its
    // window: two must show the green behind, the last one the blue itself.
    const Probe probes[] = {
        {"host class window", 100, 100, kGreen},
        {"click-through overlay", 100, 300, kGreen},
        {"plain window", 175, 65, kBlue},
    };
    for (const Probe& p : probes) EXPECT_EQ(Hex(PixelAt(control, p.x, p.y)), Hex(p.expected)) << p.what;

    ASSERT_TRUE(api.SetWindowSource(control, {900, 200, 0, 0}));  // the own host's magenta half
    Repaint(control);
    // Screen (1000, 400) lies in the host's uncovered right half, so magenta would be seen there
    // if the host were copied.
    EXPECT_EQ(Hex(PixelAt(control, 100, 200)), Hex(kGreen)) << "own host";
}

// The pointer over a black area: with MS_SHOWMAGNIFIEDCURSOR the control shows the cursor near
// the pointer's place in its source, without the style it shows only black.
TEST_F(MagnificationTest, DrawsTheCursorOnlyWithTheShowMagnifiedCursorStyle) {
    Solid({20, 20, 420, 420}, kBlack);  // under the pointer: a window of this process
    // Two controls with the same source that differ in the style alone, placed clear of each other
    // and of the pointer.
    HWND shown = Magnifier({1000, 100, 1200, 300}, {0, 0, 200, 200}, MS_SHOWMAGNIFIEDCURSOR);
    HWND plain = Magnifier({1300, 100, 1500, 300}, {0, 0, 200, 200});
    ASSERT_TRUE(SetCursorPos(200, 200));

    // Counts pixels that are not black in a 32 x 32 box right of and below the pointer's place at
    // (100, 100). The shape of the cursor is left open; any coloured pixel will do.
    auto nonBlackNearCentre = [&](HWND control) {
        int count = 0;
        HDC dc = GetDC(control);
        for (int y = 100; y < 132; ++y)
            for (int x = 100; x < 132; ++x)
                if ((GetPixel(dc, x, y) & 0xffffff) != 0) ++count;
        ReleaseDC(control, dc);
        return count;
    };
    for (HWND control : {shown, plain})
        ASSERT_TRUE(api.SetWindowSource(control, {100, 100, 0, 0}));  // pointer at client (100, 100)
    // The cursor shows once the system reports the pointer at its new place.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool drawn = false;
    while (!drawn && std::chrono::steady_clock::now() < deadline) {
        Pump();
        Repaint(shown);
        drawn = nonBlackNearCentre(shown) > 0;
    }
    EXPECT_TRUE(drawn);
    // Checked after the other control has drawn the cursor: the pointer is then known to be in
    // place, so an all-black box here is due to the missing style and not to a late move.
    Repaint(plain);
    EXPECT_EQ(nonBlackNearCentre(plain), 0);
}

}  // namespace
