// Mouse input through the library's low-level hook, seen through a lens host window: every
// move of the pointer that reaches the host window moves the lens, so the lens's moves, recorded
// on the thread that owns it, show which events were delivered and in which order.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "desk.h"
#include "kivo_library.h"
#include "kivo_session.h"
#include "settings_documents.h"

namespace input_test {

// A 480 x 270 lens on the 1920 x 1080 display: centred on (x, y) it sits at (x - 240, y - 135).
std::string lensSettings(float size = 0.25f) {
    WindowEntry e;
    e.mode = "lens";
    e.right = e.bottom = size;
    return SettingsDocument({e});
}

RECT hostRect() {
    const auto hosts = HostWindows();
    return hosts.size() == 1 ? hosts[0].rect : RECT{-1, -1, -1, -1};
}

SIZE hostSize() {
    const RECT r = hostRect();
    return SIZE{r.right - r.left, r.bottom - r.top};
}

// A low-level mouse hook of the test's own, on a thread of its own.
class MouseWatcher {
public:
    MouseWatcher() {
        HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        thread = std::thread([this, ready] {
            MSG msg;
            PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
            threadId = GetCurrentThreadId();
            self = this;
            HHOOK hook = SetWindowsHookExW(WH_MOUSE_LL, proc, GetModuleHandleW(nullptr), 0);
            SetEvent(ready);
            while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
            UnhookWindowsHookEx(hook);
        });
        WaitForSingleObject(ready, INFINITE);
        CloseHandle(ready);
    }
    ~MouseWatcher() {
        PostThreadMessageW(threadId, WM_QUIT, 0, 0);
        thread.join();
        self = nullptr;
    }
    std::size_t Count() const { return count.load(); }
    POINT Last() const { return POINT{lastX.load(), lastY.load()}; }

private:
    // Hooks installed later are called first: an event recorded here, after the rest of the
    // chain returned, has been through every hook installed before this one.
    static LRESULT CALLBACK proc(int code, WPARAM message, LPARAM lParam) {
        const LRESULT result = CallNextHookEx(nullptr, code, message, lParam);
        if (code == HC_ACTION && message == WM_MOUSEMOVE && self != nullptr) {
            const auto* event = reinterpret_cast<const MSLLHOOKSTRUCT*>(lParam);
            self->lastX.store(event->pt.x);
            self->lastY.store(event->pt.y);
            self->count.fetch_add(1);
        }
        return result;
    }
    static inline MouseWatcher* self = nullptr;
    std::thread thread;
    DWORD threadId = 0;
    std::atomic<std::size_t> count{0};
    std::atomic<LONG> lastX{0}, lastY{0};
};

class InputTest : public OneSessionPerTest {
protected:
    void SetUp() override {
        OneSessionPerTest::SetUp();
        ASSERT_EQ(MonitorRects(), (std::vector<RECT>{{0, 0, 1920, 1080}})) << "this test needs the 1920x1080 display";
        MovePointer(kPointer.x, kPointer.y);
        // Moves made while an update runs are not taken: apply waits until it has ended. The lens
        // starts at (0, 0), or where Wine's own report of the pointer's position took it.
        ASSERT_TRUE(ApplySettings(lensSettings(), [] { return hostSize() == SIZE{480, 270}; }));
    }
    // Where the system pointer stays. Wine reports the pointer's own position to the hooks
    // now and then, among the moves that SendInput makes.
    static constexpr POINT kPointer{1000, 500};
    PointerSurface surface;
};

TEST_F(InputTest, EveryMoveReachesTheLensInOrder) {
    HostWindowRecorder recorder(HostWindowThread());
    // 61 distinct points, sent back to back without waiting for the lens.
    std::vector<POINT> expected;
    for (int i = 0; i <= 60; ++i) {
        const POINT p{300 + 20 * i, 400 + (i % 7) * 10};
        SendPointerMove(p.x, p.y);
        expected.push_back(POINT{p.x - 240, p.y - 135});
    }
    // The pointer's own position may come last, so wait for the last point among the moves.
    const auto seen = [&] {
        std::vector<POINT> origins;
        for (const auto& move : recorder.Moves()) {
            if (!(move.origin == POINT{kPointer.x - 240, kPointer.y - 135})) origins.push_back(move.origin);
        }
        return origins;
    };
    ASSERT_TRUE(WaitUntil([&] { return !seen().empty() && seen().back() == expected.back(); })) << hostRect();
    EXPECT_EQ(seen(), expected);
}

TEST_F(InputTest, NoMoveIsDeliveredWhileASettingsUpdateRuns) {
    HostWindowRecorder recorder(HostWindowThread());
    std::atomic<bool> sentDuringUpdate{false};
    // The update places the host window at its new size (576 x 324): at that moment it runs
    // with deliveries held. Move the pointer then, from inside the update, and give any
    // delivery that was queued time to begin.
    const std::vector<LONG> heldX{1200, 1210, 1220};
    recorder.SetOnMoveStart([&](HWND, const WINDOWPOS& pos) {
        if (pos.cx != 576 || sentDuringUpdate.exchange(true)) return;
        for (LONG x : heldX) SendPointerMove(x, 600);
        Sleep(300);
    });
    // Where the lens would go for one of those moves. Wine may report the pointer's own position
    // after the update, and the lens follows that one: it was not made during the update.
    const auto followedAHeldMove = [&] {
        for (const auto& move : recorder.Moves())
            for (LONG x : heldX)
                if (move.origin == POINT{x - 288, 600 - 162}) return true;
        return false;
    };
    const std::size_t dropsLogged = LogCount("mouse events were not delivered while the windows changed");
    ASSERT_TRUE(ApplySettings(lensSettings(0.3f), [&] { return sentDuringUpdate.load(); }));
    ASSERT_TRUE(WaitUntil([] { return hostSize() == SIZE{576, 324}; })) << hostRect();
    // The moves held back are reported as dropped when deliveries resume, so after that report
    // none of them can still come.
    EXPECT_TRUE(WaitForLog("mouse events were not delivered while the windows changed", dropsLogged + 1));
    EXPECT_FALSE(followedAHeldMove()) << "the lens followed a move made during the update: " << hostRect();

    // Deliveries resume after the update: a move is followed.
    EXPECT_TRUE(MovePointerAndWait(1200, 600, [] { return hostRect() == RECT{912, 438, 1488, 762}; })) << hostRect();
}

TEST_F(InputTest, AfterTerminateThePointerStillMovesAndHooksSeeItAtOnce) {
    // Not to where the pointer already is: Wine reports no move there.
    ASSERT_TRUE(MovePointerAndWait(1010, 500, [] { return hostRect() == RECT{770, 365, 1250, 635}; })) << hostRect();

    MouseWatcher watcher;
    // Moves keep coming while the library stops.
    std::atomic<bool> moving{true};
    std::thread mover([&] {
        for (int i = 0; moving.load(); ++i) {
            SendPointerMove(400 + i % 800, 300 + i % 400);
            Sleep(2);
        }
    });
    Sleep(100);
    terminate();
    EXPECT_TRUE(HostWindows().empty());
    const std::size_t seenAtTerminate = watcher.Count();

    // The test's own hook still sees the moves. (How long a move takes then is a figure of the
    // benchmark: a dead hook of the library would hold each one up.)
    EXPECT_TRUE(WaitUntil([&] { return watcher.Count() > seenAtTerminate + 20; })) << watcher.Count();
    moving.store(false);
    mover.join();
    SendPointerMove(1234, 567);
    EXPECT_TRUE(WaitUntil([&] { return watcher.Last() == POINT{1234, 567}; }));
    SetCursorPos(321, 123);
    POINT pointer{};
    GetCursorPos(&pointer);
    EXPECT_EQ(pointer, (POINT{321, 123}));
}

TEST_F(InputTest, NoMoveIsTakenWhileADisplayChangeRebuildsTheWindows) {
    // In mode "none" no magnifier window exists, so a zoom command logs the last pointer
    // position that the hook took: that shows whether moves made during the rebuild counted.
    WindowEntry none;
    none.mode = "none";
    ASSERT_TRUE(ApplySettings(SettingsDocument({none}),
                              [] { return HostWindows().size() == 1 && HostWindows()[0].alpha == 0; }));
    const auto takenPosition = [&] {
        const std::string failed = "IncreaseMagnification failed with: No MagnificationWindow found";
        const std::size_t before = LogCount(failed);
        Kivo().KIVOIncreaseMagnification();
        if (!WaitForLog(failed, before + 1)) return std::string("nothing logged");
        const std::string text = LibraryConsole::Get().Text();
        const std::string position = "No MagnificationWindow found at";
        const std::size_t at = text.rfind(position) + position.size();
        return text.substr(at, text.find_first_of("\r\n", at) - at);
    };
    MouseWatcher watcher;
    std::string taken;
    ASSERT_TRUE(MovePointerAndWait(900, 450, [&] { return (taken = takenPosition()) == " x: 900 y: 450"; })) << taken;
    const HWND old = HostWindows().at(0).hwnd;

    HostWindowRecorder recorder(HostWindowThread());
    std::atomic<bool> sentDuringRebuild{false}, seenDuringRebuild{false}, done{false};
    // The rebuilt host window is placed over its monitor while the rebuild holds deliveries,
    // after it has registered itself for mouse events. The moves made then must have passed
    // the library's hook before the rebuild goes on. They leave Wine's pointer where it was,
    // so Wine's own later reports of where the pointer is name the point taken before.
    recorder.SetOnMoveStart([&](HWND hwnd, const WINDOWPOS&) {
        if (hwnd == old || sentDuringRebuild.exchange(true)) return;
        for (LONG x : {1200, 1210, 1220}) SendPointerMove(x, 600);
        seenDuringRebuild.store(WaitUntil([&] { return watcher.Last() == POINT{1220, 600}; }));
        done.store(true);
    });
    const std::size_t dropsLogged = LogCount("mouse events were not delivered while the windows changed");
    PostMessageW(old, WM_DISPLAYCHANGE, 32, MAKELPARAM(1920, 1080));
    ASSERT_TRUE(WaitUntil([&] { return done.load() && HostWindows().size() == 1 && !IsWindow(old); }));
    ASSERT_TRUE(seenDuringRebuild.load()) << "the moves made during the rebuild never reached the hooks";

    EXPECT_EQ(takenPosition(), " x: 900 y: 450") << "a move made during the rebuild was taken";
    EXPECT_TRUE(WaitForLog("mouse events were not delivered while the windows changed", dropsLogged + 1));
}

TEST_F(InputTest, AnUpdateThatFailsLeavesTheWindowsAndResumesDelivery) {
    // Settings without "kivo.windows", and with a wrong type: both end the update with the
    // JSON library's error; the lens stays as it is and still follows the pointer afterwards.
    const struct {
        std::string settings;
        std::string logged;
    } cases[] = {
        {R"({"kivo": {"engine": "multiwindow"}})",
         "[error] Failed to apply config: [json.exception.out_of_range.403] key 'windows' not found"},
        {[] {
             std::string s = lensSettings();
             s.replace(s.find("\"show-system-cursor\": true"), 26, "\"show-system-cursor\": \"yes\"");
             return s;
         }(),
         "[error] Failed to apply config: [json.exception.type_error.302] type must be boolean, but is string"},
    };
    // Made after KIVOInit, so its hook keeps Wine's own late pointer reports from the library:
    // one of them would take the lens back to where an earlier move left the pointer.
    PointerSurface filter;
    LONG x = 700;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged);
        ASSERT_TRUE(ApplySettingsAndLog(c.settings, c.logged));
        EXPECT_EQ(HostWindows().size(), 1u);
        x += 100;
        EXPECT_TRUE(MovePointerAndWait(x, 500, [&] {
            return hostRect() == RECT{x - 240, 365, x + 240, 635};
        })) << hostRect();
    }
}

// Stands in for kivo.dll's imports of the hook functions of user32, by writing its import address
// table: the test sees every hook the library installs and removes, the thread that installs it,
// and every event its hook procedure passes on, with no help from the library.
class HookSpy {
public:
    struct Event {
        UINT message;
        POINT pt;
        DWORD time;
        DWORD flags;
        ULONG_PTR extra;
        bool operator==(const Event& o) const {
            return message == o.message && pt == o.pt && time == o.time && flags == o.flags;
        }
    };

    explicit HookSpy(HMODULE library) : library(library) {
        {
            std::lock_guard lock(state().lock);
            state().live.clear();
            state().events.clear();
        }
        swap("SetWindowsHookExW", reinterpret_cast<void*>(&setHook), realSet);
        swap("UnhookWindowsHookEx", reinterpret_cast<void*>(&unhook), realUnhook);
        swap("CallNextHookEx", reinterpret_cast<void*>(&callNext), realCallNext);
    }
    ~HookSpy() {
        void* unused = nullptr;
        swap("SetWindowsHookExW", realSet, unused);
        swap("UnhookWindowsHookEx", realUnhook, unused);
        swap("CallNextHookEx", realCallNext, unused);
    }
    HookSpy(const HookSpy&) = delete;
    HookSpy& operator=(const HookSpy&) = delete;

    // Removes the library's hook as the system does when it timed out: from outside, unannounced.
    bool RemoveHook() {
        std::lock_guard lock(state().lock);
        if (state().live.empty() || !UnhookWindowsHookEx(state().live.back())) return false;
        state().live.pop_back();
        return true;
    }
    std::size_t Live() const {
        std::lock_guard lock(state().lock);
        return state().live.size();
    }
    DWORD HookThread() const { return state().thread.load(); }
    // The test's moves (injected ones) that the library's hook passed on more than once. Wine's
    // own reports of where it warped the pointer come twice now and then, whatever the hooks.
    std::size_t Repeated() const {
        std::lock_guard lock(state().lock);
        const auto& events = state().events;
        std::size_t repeated = 0;
        for (std::size_t i = 0; i < events.size(); ++i) {
            if ((events[i].flags & LLMHF_INJECTED) == 0) continue;
            if (std::find(events.begin(), events.begin() + i, events[i]) != events.begin() + i) ++repeated;
        }
        return repeated;
    }

    // Every move passed on, for a failed test's message.
    std::string Describe() const {
        std::lock_guard lock(state().lock);
        std::ostringstream out;
        for (const auto& e : state().events)
            out << e.pt << " t" << e.time << " f" << e.flags << " x" << e.extra << "\n";
        return out.str();
    }

private:
    struct State {
        std::mutex lock;
        std::vector<HHOOK> live;
        std::vector<Event> events;
        std::atomic<DWORD> thread{0};
    };
    static State& state() {
        static State s;
        return s;
    }
    static HHOOK WINAPI setHook(int id, HOOKPROC proc, HINSTANCE instance, DWORD threadId) {
        const HHOOK hook = reinterpret_cast<decltype(&SetWindowsHookExW)>(realSet)(id, proc, instance, threadId);
        if (hook != nullptr) {
            std::lock_guard lock(state().lock);
            state().live.push_back(hook);
            state().thread.store(GetCurrentThreadId());
        }
        return hook;
    }
    static BOOL WINAPI unhook(HHOOK hook) {
        const BOOL removed = reinterpret_cast<decltype(&UnhookWindowsHookEx)>(realUnhook)(hook);
        std::lock_guard lock(state().lock);
        auto& live = state().live;
        live.erase(std::remove(live.begin(), live.end(), hook), live.end());
        return removed;
    }
    static LRESULT WINAPI callNext(HHOOK hook, int code, WPARAM message, LPARAM lParam) {
        if (code == HC_ACTION && message == WM_MOUSEMOVE) {
            const auto* event = reinterpret_cast<const MSLLHOOKSTRUCT*>(lParam);
            std::lock_guard lock(state().lock);
            state().events.push_back(
                Event{static_cast<UINT>(message), event->pt, event->time, event->flags, event->dwExtraInfo});
        }
        return reinterpret_cast<decltype(&CallNextHookEx)>(realCallNext)(hook, code, message, lParam);
    }

    // Puts `replacement` into the library's import slot of the user32 function `name`; `previous`
    // gets what was there.
    void swap(const char* name, void* replacement, void*& previous) {
        auto* base = reinterpret_cast<BYTE*>(library);
        const auto* nt =
            reinterpret_cast<const IMAGE_NT_HEADERS*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
        const auto& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); d->Name != 0; ++d) {
            if (lstrcmpiA(reinterpret_cast<const char*>(base + d->Name), "user32.dll") != 0) continue;
            auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
            auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
            for (; names->u1.AddressOfData != 0; ++names, ++slots) {
                if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
                const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
                if (lstrcmpA(reinterpret_cast<const char*>(byName->Name), name) != 0) continue;
                DWORD protection = 0;
                VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), PAGE_READWRITE, &protection);
                previous = reinterpret_cast<void*>(slots->u1.Function);
                slots->u1.Function = reinterpret_cast<decltype(slots->u1.Function)>(replacement);
                VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), protection, &protection);
                return;
            }
        }
        ADD_FAILURE() << "kivo.dll does not import " << name;
    }

    HMODULE library;
    static inline void* realSet = nullptr;
    static inline void* realUnhook = nullptr;
    static inline void* realCallNext = nullptr;
};

// What stops the library's hook for a while or for good, as the system does it.
struct HookTrouble {
    const char* what;
    std::function<void(HookSpy&)> happen;
    // The library says that it installs its hook again.
    bool warned;
};

TEST_F(InputTest, TheViewFollowsThePointerAgainAfterTheSystemRemovedOrStalledTheHook) {
    const std::string warning = "the system removed it, installing it again";
    const HookTrouble troubles[] = {
        // Windows removes a hook that did not answer in time, silently and for good.
        {"removed", [](HookSpy& spy) { ASSERT_TRUE(spy.RemoveHook()); }, true},
        // The hook thread stops answering for longer than Wine waits for a hook (2 s) while the
        // pointer moves, and then goes on; Wine keeps the hook.
        {"stalled past the time-out",
         [](HookSpy& spy) {
             HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, spy.HookThread());
             ASSERT_NE(thread, nullptr);
             ASSERT_NE(SuspendThread(thread), static_cast<DWORD>(-1));
             for (LONG x : {600, 620, 640}) MovePointer(x, 450);
             ResumeThread(thread);
             CloseHandle(thread);
         },
         false},
    };
    for (const HookTrouble& trouble : troubles) {
        SCOPED_TRACE(trouble.what);
        terminate();
        HookSpy spy(Kivo().module);
        ASSERT_TRUE(start());
        ASSERT_TRUE(ApplySettings(lensSettings(), [] { return hostSize() == SIZE{480, 270}; }));
        ASSERT_TRUE(MovePointerAndWait(1010, 500, [] {
            return hostRect() == RECT{770, 365, 1250, 635};
        })) << hostRect();
        const std::size_t warnings = LogCount(warning);
        trouble.happen(spy);

        // The user goes on moving the pointer, a step every 50 ms, until the library has seen to
        // its hook (a removed hook: it says so; a stalled one: the lens follows again). Moves
        // made before the trouble may still arrive meanwhile.
        bool recovered = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (LONG i = 0; !recovered && std::chrono::steady_clock::now() < deadline; ++i) {
            const LONG x = 700 + (i % 2) * 300 + i % 50;
            MovePointer(x, 500);
            recovered = WaitUntil(
                [&] {
                    return trouble.warned ? LogCount(warning) > warnings
                                          : hostRect() == RECT{x - 240, 365, x + 240, 635};
                },
                std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(recovered) << hostRect();
        // From then on every move is followed, each passed on once, by one hook.
        for (LONG x : {900, 950, 1000, 1050}) {
            EXPECT_TRUE(MovePointerAndWait(x, 600, [&] {
                return hostRect() == RECT{x - 240, 465, x + 240, 735};
            })) << hostRect();
        }
        EXPECT_EQ(spy.Repeated(), 0u) << spy.Describe();
        EXPECT_EQ(spy.Live(), 1u);
        if (trouble.warned) EXPECT_EQ(LogCount(warning), warnings + 1);
        terminate();
        EXPECT_EQ(spy.Live(), 0u);
    }
}

}  // namespace input_test
