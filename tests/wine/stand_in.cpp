/*
 * Gives the tests one table of function pointers into magnification.dll and small readers built on
 * it. The first call of Mag fills the table, and the readers that ask the DLL go through it, so no
 * set-up call has to come first. Controls are found by walking this process's windows, and the
 * handles found can then be passed to the per-control readers. Histories are copied into vectors
 * of their own, so a later call leaves an earlier result unchanged. Clock readings are raw ticks
 * until two of them are turned into milliseconds.
 */
#include "stand_in.h"

#include <algorithm>
#include <utility>

namespace {

// Fn is deduced from the table's member, so the pointer gets exactly that member's type. A name
// the module does not export leaves the member null.
template <typename Fn>
void Find(HMODULE module, Fn& fn, const char* name) {
    // The step through void* avoids compiler warnings about casting between unrelated function
    // types.
    fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Record appears only in the return type, so callers must name it; Get is deduced from the lambda.
template <typename Record, typename Get>
std::vector<Record> History(Get get, LONG capacity) {
    std::vector<Record> records(static_cast<std::size_t>(capacity));
    LONG count = 0;
    // A refused call counts as an empty history, whatever it wrote to count.
    if (!get(records.data(), capacity, &count)) count = 0;
    // Cuts the buffer to the records reported: with room for 8 and a count of 3, 3 remain. The
    // count must not exceed the capacity, or zeroed records would be added at the end.
    records.resize(static_cast<std::size_t>(count));
    return records;
}

}  // namespace

const StandIn& Mag() {
    // A local static is initialized once even when several threads arrive together; the others
    // wait until the table is complete. The module is not freed here, so the pointers stay usable.
    static const StandIn api = [] {
        StandIn a;
        const HMODULE module = LoadLibraryW(L"magnification.dll");
        Find(module, a.GetWindowSource, "MagGetWindowSource");
        Find(module, a.GetWindowTransform, "MagGetWindowTransform");
        Find(module, a.GetColorEffect, "MagGetColorEffect");
        Find(module, a.GetFullscreenColorEffect, "MagGetFullscreenColorEffect");
        Find(module, a.GetFullscreenTransform, "MagGetFullscreenTransform");
        Find(module, a.GetInputTransform, "MagGetInputTransform");
        Find(module, a.GetSourceHistory, "TestOnlyMagGetSourceHistory");
        Find(module, a.ClearSourceHistory, "TestOnlyMagClearSourceHistory");
        Find(module, a.GetPaintHistory, "TestOnlyMagGetPaintHistory");
        Find(module, a.GetFullscreenHistory, "TestOnlyMagGetFullscreenHistory");
        Find(module, a.ClearFullscreenHistory, "TestOnlyMagClearFullscreenHistory");
        Find(module, a.GetColorEffectSetCount, "TestOnlyMagGetColorEffectSetCount");
        Find(module, a.FailNextInitialize, "TestOnlyMagFailNextInitialize");
        Find(module, a.GetFullscreenWindow, "TestOnlyMagGetFullscreenWindow");
        Find(module, a.GetLensBitmapSmoothing, "TestOnlyMagGetLensBitmapSmoothing");
        Find(module, a.GetFullscreenBitmapSmoothing, "TestOnlyMagGetFullscreenBitmapSmoothing");
        Find(module, a.IsSystemCursorShown, "TestOnlyMagIsSystemCursorShown");
        Find(module, a.GetPaintCount, "TestOnlyMagGetPaintCount");
        Find(module, a.FailNextControlCreations, "TestOnlyMagFailNextControlCreations");
        Find(module, a.GetInitializeCount, "TestOnlyMagGetInitializeCount");
        Find(module, a.FailNextTransforms, "TestOnlyMagFailNextTransforms");
        Find(module, a.GetPaintThreadTime, "TestOnlyMagGetPaintThreadTime");
        Find(module, a.SetUIAccess, "TestOnlyMagSetUIAccess");
        Find(module, a.DelayNextWindowSource, "TestOnlyMagDelayNextWindowSource");
        Find(module, a.SetMagnifierClassMissing, "TestOnlyMagSetMagnifierClassMissing");
        return a;
    }();
    return api;
}

std::vector<HWND> MagnifierControls() {
    std::vector<HWND> hosts;
    EnumWindows(
        [](HWND hwnd, LPARAM context) CALLBACK -> BOOL {
            wchar_t name[64];
            DWORD pid = 0;
            GetWindowThreadProcessId(hwnd, &pid);
            // EnumWindows also reports other processes' windows, so the class name alone would not
            // be enough.
            if (pid == GetCurrentProcessId() && GetClassNameW(hwnd, name, 64) && wcscmp(name, L"HostWindow") == 0)
                reinterpret_cast<std::vector<HWND>*>(context)->push_back(hwnd);
            // Returning FALSE would end the enumeration at this window.
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&hosts));
    std::vector<HWND> found;
    for (HWND host : hosts) {
        EnumChildWindows(
            host,
            [](HWND child, LPARAM context) CALLBACK -> BOOL {
                wchar_t name[64];
                if (GetClassNameW(child, name, 64) && wcscmp(name, L"Magnifier") == 0)
                    reinterpret_cast<std::vector<HWND>*>(context)->push_back(child);
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&found));
    }
    std::sort(found.begin(), found.end(), [](HWND a, HWND b) {
        RECT ra{}, rb{};
        GetWindowRect(a, &ra);
        GetWindowRect(b, &rb);
        // The top edge decides only between equal left edges: a control at (0, 540) comes before
        // one at (960, 0).
        return std::pair(ra.left, ra.top) < std::pair(rb.left, rb.top);
    });
    return found;
}

RECT SourceOf(HWND control) {
    RECT r{};
    if (Mag().GetWindowSource != nullptr) Mag().GetWindowSource(control, &r);
    return r;
}

POINT OriginOf(HWND control) {
    const RECT r = SourceOf(control);
    return POINT{r.left, r.top};
}

float LevelOf(HWND control) {
    MAGTRANSFORM t{};
    if (Mag().GetWindowTransform == nullptr || !Mag().GetWindowTransform(control, &t)) return 0.0f;
    // The first diagonal element is the horizontal scale, 2.0 for a lens at factor 2.
    return t.v[0][0];
}

std::vector<TestOnlySourceRecord> SourceHistory(HWND control) {
    return History<TestOnlySourceRecord>(
        [control](TestOnlySourceRecord* r, LONG n, LONG* count) {
            return Mag().GetSourceHistory(control, r, n, count);
        },
        TestOnlySourceHistoryCapacity);
}

std::vector<TestOnlySourceRecord> PaintHistory(HWND control) {
    return History<TestOnlySourceRecord>(
        [control](TestOnlySourceRecord* r, LONG n, LONG* count) { return Mag().GetPaintHistory(control, r, n, count); },
        TestOnlyPaintHistoryCapacity);
}

std::vector<TestOnlyFullscreenRecord> FullscreenHistory() {
    return History<TestOnlyFullscreenRecord>(
        [](TestOnlyFullscreenRecord* r, LONG n, LONG* count) { return Mag().GetFullscreenHistory(r, n, count); },
        TestOnlyFullscreenHistoryCapacity);
}

void PrintTo(const FullscreenView& view, std::ostream* out) {
    *out << view.level << "x at (" << view.offset.x << ", " << view.offset.y << ")";
}

FullscreenView FullscreenTransform() {
    FullscreenView view;
    int x = 0, y = 0;
    // A fresh view is returned so that nothing a failed call wrote into level gets out.
    if (!Mag().GetFullscreenTransform(&view.level, &x, &y)) return FullscreenView{};
    view.offset = POINT{x, y};
    return view;
}

LONGLONG CounterNow() {
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

double CounterMs(LONGLONG from, LONGLONG to) {
    // The frequency is fixed while the system runs, so one query is enough.
    static const LONGLONG frequency = [] {
        LARGE_INTEGER f{};
        QueryPerformanceFrequency(&f);
        return f.QuadPart;
    }();
    // Working in double keeps fractions: 25,000 ticks at 10,000,000 per second give 2.5 ms. The
    // result is negative when to is earlier than from.
    return static_cast<double>(to - from) * 1000.0 / static_cast<double>(frequency);
}
