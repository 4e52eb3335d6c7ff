/*
 * Finds this process's visible magnifier and overlay windows by class name, reads their state and
 * judges whether it is what a test expects. The Magnification API gives each control's source and
 * zoom, which become a View, while GDI copies give the Pixels that the crosshair and outline
 * checks sample. The DLL functions sit in one table, filled on the first use after
 * magnification.dll is in the process; until then the view functions report nothing. PaintedSince
 * combines the paint records with a settling time, so that a state is accepted only after it has
 * been drawn.
 */
#include "tools/kivo-host/states.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "include/kivo.h"
#include "tests/magnification/test_only_api.h"

namespace states {

namespace {

using GetSourceFn = BOOL(WINAPI*)(HWND, RECT*);
using GetTransformFn = BOOL(WINAPI*)(HWND, MAGTRANSFORM*);
using GetColourEffectFn = BOOL(WINAPI*)(HWND, MAGCOLOREFFECT*);
using GetFullscreenTransformFn = BOOL(WINAPI*)(float*, int*, int*);

// The Magnification API as the library loaded it, and the test environment's read-backs, which
// a system's own magnification.dll does not have (their pointers stay null there).
struct Api {
    GetSourceFn getSource = nullptr;
    GetTransformFn getTransform = nullptr;
    GetColourEffectFn getColourEffect = nullptr;
    GetFullscreenTransformFn getFullscreenTransform = nullptr;
    TestOnlyMagGetPaintHistoryFn getPaintHistory = nullptr;
    TestOnlyMagGetFullscreenHistoryFn getFullscreenHistory = nullptr;
    TestOnlyMagGetFullscreenWindowFn getFullscreenWindow = nullptr;
};

// A name the DLL does not export leaves `fn` null, which is why the callers test a pointer before
// using it.
template <typename Fn>
void find(HMODULE module, Fn& fn, const char* name) {
    fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Read once the library has loaded the DLL (KIVOInit); until then every pointer is null.
const Api& api() {
    static Api loaded;
    // Set only once the DLL is found, so early calls try again and later ones skip the lookup.
    // GetModuleHandleW takes no reference, so the pointers hold only as long as something else
    // keeps the DLL loaded.
    static bool found = false;
    if (!found) {
        if (const HMODULE module = GetModuleHandleW(L"magnification.dll")) {
            find(module, loaded.getSource, "MagGetWindowSource");
            find(module, loaded.getTransform, "MagGetWindowTransform");
            find(module, loaded.getColourEffect, "MagGetColorEffect");
            find(module, loaded.getFullscreenTransform, "MagGetFullscreenTransform");
            find(module, loaded.getPaintHistory, "TestOnlyMagGetPaintHistory");
            find(module, loaded.getFullscreenHistory, "TestOnlyMagGetFullscreenHistory");
            find(module, loaded.getFullscreenWindow, "TestOnlyMagGetFullscreenWindow");
            found = true;
        }
    }
    return loaded;
}

// Lists visible top-level windows only; the process test keeps out another program's windows of
// the same class. EnumWindows returns after its last callback, so passing the address of the local
// `search` is sound.
std::vector<HWND> ownWindowsOfClass(const wchar_t* className) {
    struct Search {
        const wchar_t* name;
        std::vector<HWND> found;
    } search{className, {}};
    EnumWindows(
        [](HWND hwnd, LPARAM context) CALLBACK -> BOOL {
            auto& s = *reinterpret_cast<Search*>(context);
            DWORD pid = 0;
            GetWindowThreadProcessId(hwnd, &pid);
            wchar_t name[64];
            if (pid == GetCurrentProcessId() && IsWindowVisible(hwnd) && GetClassNameW(hwnd, name, 64) &&
                lstrcmpW(name, s.name) == 0) {
                s.found.push_back(hwnd);
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Compares red, green and blue separately and ignores the top byte. The tolerance is inclusive:
// 0x80 against 0x88 passes, against 0x89 fails.
bool closeTo(std::uint32_t pixel, std::uint32_t rgb, int tolerance = 8) {
    for (int shift = 0; shift < 24; shift += 8) {
        const int a = static_cast<int>((pixel >> shift) & 0xFFu), b = static_cast<int>((rgb >> shift) & 0xFFu);
        if (std::abs(a - b) > tolerance) return false;
    }
    return true;
}

// The colour a premultiplied-alpha drawing of 0xAARRGGBB leaves on a transparent window.
std::uint32_t premultiplied(std::uint32_t argb) {
    // For 0x80FF0000 the alpha is 128, so red becomes 255 * 128 / 255 = 128 and the result is
    // 0x00800000. The division rounds down, which closeTo's tolerance absorbs.
    const std::uint32_t a = argb >> 24;
    std::uint32_t rgb = 0;
    for (int shift = 0; shift < 24; shift += 8) rgb |= (((argb >> shift) & 0xFFu) * a / 255u) << shift;
    return rgb;
}

double counterSeconds(LONGLONG from, LONGLONG to) {
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(to - from) / static_cast<double>(frequency.QuadPart);
}

LONGLONG counterNow() {
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

// The latest record of a history read-back, if there is one.
template <typename Record, typename Get>
bool latest(Get get, LONG capacity, Record& record) {
    std::vector<Record> records(static_cast<std::size_t>(capacity));
    LONG count = 0;
    // `record` is written only on success, so a caller's initial value survives a failed or empty
    // read-back.
    if (!get(records.data(), capacity, &count) || count <= 0) return false;
    record = records[static_cast<std::size_t>(count) - 1];
    return true;
}

bool latestPaint(HWND control, TestOnlySourceRecord& record) {
    const auto get = api().getPaintHistory;
    // The lambda binds `control`, which gives this getter the three-argument form that `latest`
    // calls.
    return get != nullptr &&
           latest<TestOnlySourceRecord>([&](TestOnlySourceRecord* r, LONG n, LONG* c) { return get(control, r, n, c); },
                                        TestOnlyPaintHistoryCapacity, record);
}

bool latestFullscreenTransform(TestOnlyFullscreenRecord& record) {
    const auto get = api().getFullscreenHistory;
    return get != nullptr && latest<TestOnlyFullscreenRecord>(get, TestOnlyFullscreenHistoryCapacity, record);
}

// Centred on `p` in one direction, as far as [lo, hi) lets a source of `extent` go.
bool centredAlong(double start, double extent, int p, LONG lo, LONG hi) {
    // On a display from 0 to 1920 with an extent of 960, a point at 100 is clamped to 480, so the
    // source must start within 2 pixels of 0. The inner max matters when the extent exceeds the
    // display: std::clamp needs its upper bound no lower than its lower one, and both then become
    // lo + extent / 2.
    const double wanted = std::clamp<double>(p, lo + extent / 2, std::max(lo + extent / 2, hi - extent / 2));
    return std::fabs(start + extent / 2 - wanted) <= 2.0;
}

}  // namespace

Pixels CopyPixels(HDC source, POINT from, const RECT& area, DWORD rop) {
    Pixels picture;
    const int w = area.right - area.left, h = area.bottom - area.top;
    // The empty picture keeps a zero rectangle, so Contains is false for every point and At is
    // never reached by callers that ask first.
    if (w <= 0 || h <= 0) return picture;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = w;
    // A negative height makes the rows top-down, the order in which Pixels::At indexes them.
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HDC memory = CreateCompatibleDC(source);
    HBITMAP bitmap = CreateDIBSection(source, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap != nullptr) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        BitBlt(memory, 0, 0, w, h, source, from.x, from.y, rop);
        // The bitmap has to leave the device context before DeleteObject can free it.
        SelectObject(memory, old);
        const auto* p = static_cast<const std::uint32_t*>(bits);
        picture.area = area;
        // Rows of 32-bit pixels have no padding, so the section is w * h values in one run. They
        // are copied out here because `bits` dies with the bitmap.
        picture.data.assign(p, p + static_cast<std::size_t>(w) * h);
        DeleteObject(bitmap);
    }
    DeleteDC(memory);
    return picture;
}

Pixels WindowPixels(HWND hwnd) {
    RECT r{};
    if (hwnd == nullptr || !GetWindowRect(hwnd, &r)) return {};
    HDC windowDc = GetWindowDC(hwnd);
    // A window DC starts at the window's outer top-left corner, frame included, which is the
    // corner GetWindowRect reports; pixel (0, 0) therefore belongs at r.left, r.top.
    Pixels picture = CopyPixels(windowDc, POINT{0, 0}, r, SRCCOPY);
    ReleaseDC(hwnd, windowDc);
    return picture;
}

HWND OverlayWindow() {
    const auto windows = ownWindowsOfClass(L"kivo-overlay");
    return windows.empty() ? nullptr : windows.front();
}

bool ShowsCrosshair(const Pixels& picture, POINT pointer, std::uint32_t argb, int gap) {
    const std::uint32_t colour = premultiplied(argb);
    int seen = 0;
    // With a gap of 10 the samples lie 22, 50 and 160 pixels from the pointer on each arm. Samples
    // outside the picture are skipped, but one wrong colour inside it fails the check.
    for (const int d : {gap + 12, gap + 40, gap + 150}) {
        const POINT arms[] = {{pointer.x, pointer.y - d},
                              {pointer.x, pointer.y + d},
                              {pointer.x - d, pointer.y},
                              {pointer.x + d, pointer.y}};
        for (const POINT& at : arms) {
            if (!picture.Contains(at.x, at.y)) continue;
            if (!closeTo(picture.At(at.x, at.y), colour)) return false;
            ++seen;
        }
    }
    // Beside the arms (a crosshair elsewhere, or a picture of that colour everywhere, fails).
    const POINT beside[] = {{pointer.x + 12, pointer.y - gap - 40}, {pointer.x - 12, pointer.y + gap + 40}};
    for (const POINT& at : beside) {
        if (picture.Contains(at.x, at.y) && closeTo(picture.At(at.x, at.y), colour)) return false;
    }
    // A pointer in a corner of the picture still leaves two arms of three samples, six in all. The
    // minimum keeps a picture that holds hardly any of the samples from passing.
    return seen >= 4;
}

bool ShowsOutline(const Pixels& picture, const RECT& outline, std::uint32_t rgb) {
    // Somewhere within 4 pixels across the middle of each side.
    const auto across = [&](int x, int y, int dx, int dy) {
        // For the top side this walks from outline.top - 4 to outline.top + 4 at midX, and one
        // matching pixel is enough. The slack covers the line's thickness and the fact that a
        // RECT's right and bottom edges lie just outside it.
        for (int i = -4; i <= 4; ++i) {
            const int px = x + i * dx, py = y + i * dy;
            if (picture.Contains(px, py) && closeTo(picture.At(px, py), rgb)) return true;
        }
        return false;
    };
    const int midX = (outline.left + outline.right) / 2, midY = (outline.top + outline.bottom) / 2;
    return across(midX, outline.top, 0, 1) && across(midX, outline.bottom, 0, 1) && across(outline.left, midY, 1, 0) &&
           across(outline.right, midY, 1, 0);
}

std::vector<HWND> MagnifierControls() {
    std::vector<HWND> found;
    for (HWND host : ownWindowsOfClass(L"HostWindow")) {
        EnumChildWindows(
            host,
            [](HWND child, LPARAM context) CALLBACK -> BOOL {
                wchar_t name[64];
                if (IsWindowVisible(child) && GetClassNameW(child, name, 64) && lstrcmpW(name, L"Magnifier") == 0) {
                    reinterpret_cast<std::vector<HWND>*>(context)->push_back(child);
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&found));
    }
    // Enumeration order can change with the stacking of the windows, so sorting by position keeps
    // an index on the same magnifier. A control at left -1920 comes before one at 0; equal lefts
    // are ordered by top.
    std::sort(found.begin(), found.end(), [](HWND a, HWND b) {
        RECT ra{}, rb{};
        GetWindowRect(a, &ra);
        GetWindowRect(b, &rb);
        return std::pair(ra.left, ra.top) < std::pair(rb.left, rb.top);
    });
    return found;
}

std::vector<View> WindowViews() {
    std::vector<View> views;
    const Api& mag = api();
    if (mag.getSource == nullptr || mag.getTransform == nullptr) return views;
    for (HWND control : MagnifierControls()) {
        View view;
        RECT source{};
        MAGTRANSFORM transform{};
        // A control that cannot be read is left out, so the result can be shorter than
        // MagnifierControls. Writing the zoom test as a negated comparison also rejects NaN, and
        // it protects the divisions below from zero.
        if (!GetWindowRect(control, &view.screen) || !mag.getSource(control, &source) ||
            !mag.getTransform(control, &transform) || !(transform.v[0][0] > 0)) {
            continue;
        }
        // The platform takes the source's origin; its size is the control's over the zoom.
        view.level = transform.v[0][0];
        view.sourceLeft = source.left;
        view.sourceTop = source.top;
        // A control 800 pixels wide at zoom 2 shows 400 source pixels.
        view.sourceWidth = (view.screen.right - view.screen.left) / static_cast<double>(view.level);
        view.sourceHeight = (view.screen.bottom - view.screen.top) / static_cast<double>(view.level);
        TestOnlySourceRecord paint{};
        // Without a paint record `painted` keeps its default of true. With one, origin and zoom
        // must match exactly, so a control that has a new source but has not drawn it yet reads
        // false.
        if (latestPaint(control, paint)) {
            view.painted = paint.source.left == source.left && paint.source.top == source.top &&
                           paint.level == view.level;
        }
        views.push_back(view);
    }
    return views;
}

bool FullscreenView(View& view) {
    const Api& mag = api();
    float level = 1;
    int x = 0, y = 0;
    // A zoom of exactly 1 counts as no magnification, and `view` is left untouched whenever the
    // result is false.
    if (mag.getFullscreenTransform == nullptr || !mag.getFullscreenTransform(&level, &x, &y) || !(level > 1)) {
        return false;
    }
    const int vx = GetSystemMetrics(SM_XVIRTUALSCREEN), vy = GetSystemMetrics(SM_YVIRTUALSCREEN);
    const int vw = GetSystemMetrics(SM_CXVIRTUALSCREEN), vh = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    view.screen = RECT{vx, vy, vx + vw, vy + vh};
    view.level = level;
    // The screen point X shows the source point offset + X / level.
    view.sourceLeft = x + vx / static_cast<double>(level);
    view.sourceTop = y + vy / static_cast<double>(level);
    view.sourceWidth = vw / static_cast<double>(level);
    view.sourceHeight = vh / static_cast<double>(level);
    view.painted = true;
    return true;
}

bool CentredOn(const View& view, POINT point) {
    MONITORINFO display{};
    display.cbSize = sizeof(display);
    if (!GetMonitorInfoW(MonitorFromPoint(point, MONITOR_DEFAULTTONEAREST), &display)) return false;
    // The whole display counts, taskbar included, not just the work area.
    const RECT& m = display.rcMonitor;
    return centredAlong(view.sourceLeft, view.sourceWidth, point.x, m.left, m.right) &&
           centredAlong(view.sourceTop, view.sourceHeight, point.y, m.top, m.bottom);
}

bool PaintedSince(LONGLONG since) {
    if (api().getPaintHistory == nullptr) return true;  // the system's own DLL paints continuously
    for (HWND control : MagnifierControls()) {
        TestOnlySourceRecord paint{};
        // The paint must have started after `since`: one already under way may have used the
        // earlier state. A control without any record also keeps the answer false, while having no
        // controls at all passes this loop.
        if (!latestPaint(control, paint) || paint.started <= since) return false;
    }
    TestOnlyFullscreenRecord transform{};
    if (FullscreenShown() && latestFullscreenTransform(transform)) {
        // The 100 ms run from the later of the two moments, so neither a recent transform nor a
        // recent `since` is accepted early.
        const LONGLONG settled = std::max(transform.counter, since);
        if (counterSeconds(settled, counterNow()) < 0.1) return false;
    }
    return true;
}

std::vector<MAGCOLOREFFECT> ColourEffects() {
    std::vector<MAGCOLOREFFECT> effects;
    if (api().getColourEffect == nullptr) return effects;
    for (HWND control : MagnifierControls()) {
        MAGCOLOREFFECT effect{};
        // Controls whose effect cannot be read are skipped, so positions here need not match those
        // in MagnifierControls.
        if (api().getColourEffect(control, &effect)) effects.push_back(effect);
    }
    return effects;
}

bool HostWindowsShown() { return !MagnifierControls().empty(); }

bool FullscreenShown() {
    View view;
    if (!FullscreenView(view)) return false;
    // The test environment paints full-screen magnification in a window of its own.
    HWND window = nullptr;
    // When the read-back answers, the visibility of its window decides; otherwise a zoom above 1
    // is enough.
    if (api().getFullscreenWindow != nullptr && api().getFullscreenWindow(&window)) {
        return window != nullptr && IsWindowVisible(window);
    }
    return true;
}

}  // namespace states
