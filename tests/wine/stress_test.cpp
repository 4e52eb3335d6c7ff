// Four host threads call the library's exports at random for a minute, with a terminate and a
// new start in the middle, as a host that is shut down and started again while its users go on
// would, while the stand-in of magnification.dll refuses one thing or another at random. Nothing may crash or hang (a watchdog ends the program with the phase that hung and its
// threads' stacks), and once the last session ends the process has the threads and handles it
// had before.
//
// The library's calling rules hold throughout: KIVOInit and KIVOTerminate (and the overlay-only
// family's set-up and terminate) run while no other export runs, so the host threads are parked
// for them; KIVOConfigUpdate comes from one thread at a time.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "desk.h"
#include "kivo_library.h"
#include "kivo_session.h"
#include "settings_documents.h"
#include "stand_in.h"
#include "tests/wine/watchdog.h"

namespace stress_test {

// Host threads that run `step` again and again until stopped, and that can all be parked at
// once, between two steps, while the main thread starts or ends a session.
class HostThreads {
public:
    using Step = std::function<void(int thread, std::mt19937& random)>;
    HostThreads(int count, Step step, unsigned seed) : step(std::move(step)) {
        for (int i = 0; i < count; ++i) threads.emplace_back([this, i, seed] { run(i, seed + i); });
    }
    ~HostThreads() { Stop(); }

    // Returns once every thread is parked; the threads stay parked until Resume.
    void Park() {
        std::unique_lock lock(m);
        parkRequested = true;
        changed.wait(lock, [this] { return parked == threads.size(); });
    }
    void Resume() {
        {
            std::lock_guard lock(m);
            parkRequested = false;
        }
        changed.notify_all();
    }
    void Stop() {
        {
            std::lock_guard lock(m);
            stopping = true;
            parkRequested = false;
        }
        changed.notify_all();
        for (auto& t : threads) {
            if (t.joinable()) t.join();
        }
    }
    std::size_t Calls() const { return calls.load(); }

private:
    void run(int index, unsigned seed) {
        std::mt19937 random(seed);
        for (;;) {
            {
                std::unique_lock lock(m);
                if (parkRequested) {
                    ++parked;
                    changed.notify_all();
                    changed.wait(lock, [this] { return !parkRequested || stopping; });
                    --parked;
                }
                if (stopping) return;
            }
            step(index, random);
            calls.fetch_add(1);
        }
    }

    Step step;
    std::mutex m;
    std::condition_variable changed;
    bool parkRequested = false, stopping = false;
    std::size_t parked = 0;
    std::atomic<std::size_t> calls{0};
    std::vector<std::thread> threads;
};

// A count once it has stopped changing for a second: threads that a finished call left are
// still on their way out for a moment.
template <typename Count>
auto Settled(Count count) {
    auto value = count();
    for (int same = 0, tries = 0; same < 4 && tries < 120; ++tries) {
        Sleep(250);
        const auto next = count();
        same = next == value ? same + 1 : 0;
        value = next;
    }
    return value;
}

unsigned Seed() {
    const unsigned seed = std::random_device{}();
    std::printf("random seed %u\n", seed);
    return seed;
}

int Pick(std::mt19937& random, int count) { return std::uniform_int_distribution<int>(0, count - 1)(random); }

RECT RandomRect(std::mt19937& random) {
    if (Pick(random, 8) == 0) return RECT{-1, -1, -1, -1};  // hides a highlighter
    const LONG x = std::uniform_int_distribution<LONG>(-100, 2000)(random);
    const LONG y = std::uniform_int_distribution<LONG>(-100, 1100)(random);
    return RECT{x, y, x + std::uniform_int_distribution<LONG>(-10, 600)(random),
                y + std::uniform_int_distribution<LONG>(-10, 300)(random)};
}

const std::vector<std::string>& ExampleFiles() {
    static const std::vector<std::string> files = [] {
        std::vector<std::string> paths;
        for (const char* name : {"kivo-settings", "kivo-lens", "kivo-split", "kivo-gray", "kivo-fullscreen"}) {
            paths.push_back(std::string(KIVO_EXAMPLES_DIR) + "/" + name + ".json");
        }
        return paths;
    }();
    return files;
}

// Nothing the sessions made is left: no more threads than before them, and no more handles than
// the few that Wine opens at the first use of a call and keeps (a leak per session or per call
// would show as hundreds after tens of thousands of calls).
void ExpectBackTo(std::size_t threadsBefore, std::size_t handlesBefore) {
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= threadsBefore; }))
        << ThreadCount() << " threads, " << threadsBefore << " before\n"
        << DescribeThreads();
    EXPECT_TRUE(WaitUntil([&] { return HandleCount() <= handlesBefore + 10; }))
        << HandleCount() << " handles, " << handlesBefore << " before\n"
        << DescribeThreads();
    std::printf("threads %zu (before %zu), handles %zu (before %zu)\n", ThreadCount(), threadsBefore, HandleCount(),
                handlesBefore);
}

// The one host window of Settings("lens"), a quarter of the display: no example has that size,
// so it shows that these settings were applied and not still those of the stress.
bool LensIsUp() {
    const auto hosts = HostWindows();
    return hosts.size() == 1 && hosts[0].rect.right - hosts[0].rect.left == 960 &&
           hosts[0].rect.bottom - hosts[0].rect.top == 540;
}

// Switches one of the stand-in's refusals on or off (each is logged where the library meets it).
void refuseSomething(std::mt19937& random) {
    const LONG count = Pick(random, 4);
    switch (Pick(random, 5)) {
        case 0:
            Mag().FailNextInitialize(count, ERROR_ACCESS_DENIED);
            break;
        case 1:
            Mag().FailNextControlCreations(count);
            break;
        case 2:
            Mag().FailNextTransforms(count);
            break;
        case 3:
            Mag().SetUIAccess(Pick(random, 2));
            break;
        default:
            // Refused (and so without effect) while a control exists.
            Mag().SetMagnifierClassMissing(Pick(random, 3) == 0);
            break;
    }
}

void refuseNothing() {
    Mag().FailNextInitialize(0, 0);
    Mag().FailNextControlCreations(0);
    Mag().FailNextTransforms(0);
    Mag().SetMagnifierClassMissing(FALSE);
}

// How long the host threads run on each side of the restart.
constexpr auto kHalf = std::chrono::seconds(30);

class ExportStress : public OneSessionPerTest {};

TEST_F(ExportStress, FourHostThreadsThroughARestartLeaveNoThreadOrHandleBehind) {
    Watchdog watchdog(std::chrono::minutes(4));
    std::mutex configLock;  // one KIVOConfigUpdate at a time, as the host promises
    const auto step = [&](int thread, std::mt19937& random) {
        const RECT r = RandomRect(random);
        switch (Pick(random, 13)) {
            case 0: {
                static const char* sources[] = {"focus",      "caret",  "navigator", "mouse", "foreground",
                                                "browsemode", "review", "unknown",   ""};
                Kivo().KIVOSetTrackingRectangle(r.left, r.top, r.right, r.bottom, Pick(random, 2) == 0,
                                                sources[Pick(random, 9)]);
                break;
            }
            case 1:
                Kivo().KIVOIncreaseMagnification();
                break;
            case 2:
                Kivo().KIVODecreaseMagnification();
                break;
            case 3: {
                MAGCOLOREFFECT effect{};
                for (int i = 0; i < 5; ++i) effect.transform[i][i] = 1.0f;
                if (Pick(random, 2)) {
                    for (int i = 0; i < 3; ++i) effect.transform[i][i] = -1.0f, effect.transform[4][i] = 1.0f;
                }
                Kivo().KIVOSetColorScheme(&effect);
                break;
            }
            case 4:
                Kivo().KIVOSwitchMagnificationWindow();
                break;
            case 5:
                Kivo().KIVOResizeMagnificationWindows(Pick(random, 2) == 0);
                break;
            case 6:
                Kivo().KIVOSetHighlighterFocus(r.left, r.top, r.right, r.bottom);
                break;
            case 7:
                Kivo().KIVOSetHighlighterNavigator(r.left, r.top, r.right, r.bottom);
                break;
            case 8:
                Kivo().KIVOSetHighlighterBrowseMode(r.left, r.top, r.right, r.bottom);
                break;
            case 9:
                Kivo().KIVOSetHighlighterFocusNavigator(r.left, r.top, r.right, r.bottom);
                break;
            case 10:
                if (thread == 0 || Pick(random, 4) == 0) {
                    std::lock_guard lock(configLock);
                    Kivo().KIVOConfigUpdate(
                        ExampleFiles()[Pick(random, static_cast<int>(ExampleFiles().size()))].c_str());
                }
                break;
            case 11:
                // The system says no, at any moment: during a glide, an engine switch, a restart.
                refuseSomething(random);
                break;
            default:
                SendPointerMove(std::abs(r.left) % 1920, std::abs(r.top) % 1080);
                break;
        }
        Sleep(Pick(random, 3));
    };

    // A first session warms up what Wine creates once per process and keeps (the first host
    // window's device notification starts a thread of Wine's own; registry keys and other
    // handles opened at the first use of a call): each engine is waited for until it shows, as
    // a request that is replaced before it starts is never applied, and then every export is
    // called for a few seconds as the stress calls them.
    watchdog.Phase("warm-up");
    PointerSurface surface;
    ASSERT_TRUE(ApplySettings(Settings("lens"), LensIsUp));
    // kivo-fullscreen: its engine replaces the host window.
    ASSERT_TRUE(ApplySettings(ReadFile(ExampleFiles().back()), [] { return HostWindows().empty(); }));
    {
        // Each of the thirteen kinds of call about a hundred times.
        HostThreads warmUp(4, step, Seed());
        WaitUntil([&] { return warmUp.Calls() >= 1300; }, std::chrono::seconds(60));
    }
    terminate();
    refuseNothing();
    const std::size_t threadsBefore = Settled(ThreadCount);
    const std::size_t handlesBefore = Settled(HandleCount);

    watchdog.Phase("first KIVOInit");
    ASSERT_TRUE(start());
    {
        HostThreads hosts(4, step, Seed());
        watchdog.Phase("four host threads, first session");
        Sleep(static_cast<DWORD>(std::chrono::milliseconds(kHalf).count()));
        hosts.Park();
        watchdog.Phase("KIVOTerminate in the middle");
        terminate();
        hosts.Resume();
        watchdog.Phase("four host threads, no session");
        Sleep(2000);
        hosts.Park();
        watchdog.Phase("KIVOInit again");
        ASSERT_TRUE(start());
        hosts.Resume();
        watchdog.Phase("four host threads, second session");
        Sleep(static_cast<DWORD>(std::chrono::milliseconds(kHalf).count()));
        watchdog.Phase("stopping the host threads");
        hosts.Stop();
        std::printf("%zu calls\n", hosts.Calls());
        EXPECT_GT(hosts.Calls(), 100u);
    }

    // The library still works after all that, once the system says yes again: the lens follows
    // the pointer.
    watchdog.Phase("lens after the stress");
    refuseNothing();
    ASSERT_TRUE(ApplySettings(Settings("lens"), LensIsUp));
    EXPECT_TRUE(MovePointerAndWait(1000, 500, [] {
        const auto hosts = HostWindows();
        return hosts.size() == 1 && hosts[0].rect.left + hosts[0].rect.right == 2000;
    }));

    watchdog.Phase("final KIVOTerminate");
    terminate();
    watchdog.Phase("threads and handles back");
    ExpectBackTo(threadsBefore, handlesBefore);
}

// The overlay-only family alone: no library session.
class OverlaySingleStress : public KivoSession {};

TEST_F(OverlaySingleStress, FourHostThreadsThroughARestartLeaveNoThreadOrHandleBehind) {
    Watchdog watchdog(std::chrono::minutes(4));
    const auto cycle = [&](const char* what, const std::function<void()>& call) {
        watchdog.Phase(what);
        RunWithDeadline(what, call);
    };
    cycle("warm-up", [&] {
        Kivo().OverlaySingleSetup();
        for (const auto& file : ExampleFiles()) Kivo().OverlaySingleConfigUpdate(file.c_str());
        Kivo().OverlaySingleSetHighlighterFocus(10, 10, 400, 300);
        Sleep(1000);
        Kivo().OverlaySingleTerminate();
    });
    const std::size_t threadsBefore = Settled(ThreadCount);
    const std::size_t handlesBefore = Settled(HandleCount);

    cycle("first OverlaySingleSetup", [&] { Kivo().OverlaySingleSetup(); });
    const auto step = [&](int, std::mt19937& random) {
        const RECT r = RandomRect(random);
        switch (Pick(random, 5)) {
            case 0:
                Kivo().OverlaySingleSetHighlighterFocus(r.left, r.top, r.right, r.bottom);
                break;
            case 1:
                Kivo().OverlaySingleSetHighlighterNavigator(r.left, r.top, r.right, r.bottom);
                break;
            case 2:
                Kivo().OverlaySingleSetHighlighterBrowseMode(r.left, r.top, r.right, r.bottom);
                break;
            case 3:
                Kivo().OverlaySingleSetHighlighterFocusNavigator(r.left, r.top, r.right, r.bottom);
                break;
            default:
                Kivo().OverlaySingleConfigUpdate(
                    ExampleFiles()[Pick(random, static_cast<int>(ExampleFiles().size()))].c_str());
                break;
        }
        Sleep(Pick(random, 3));
    };
    {
        HostThreads hosts(4, step, Seed());
        watchdog.Phase("four host threads, first overlay");
        Sleep(static_cast<DWORD>(std::chrono::milliseconds(kHalf).count()));
        hosts.Park();
        cycle("OverlaySingleTerminate in the middle", [&] { Kivo().OverlaySingleTerminate(); });
        hosts.Resume();
        watchdog.Phase("four host threads, no overlay");
        Sleep(2000);
        hosts.Park();
        cycle("OverlaySingleSetup again", [&] { Kivo().OverlaySingleSetup(); });
        hosts.Resume();
        watchdog.Phase("four host threads, second overlay");
        Sleep(static_cast<DWORD>(std::chrono::milliseconds(kHalf).count()));
        watchdog.Phase("stopping the host threads");
        hosts.Stop();
        std::printf("%zu calls\n", hosts.Calls());
        EXPECT_GT(hosts.Calls(), 100u);
    }
    // The overlay still shows what it is told.
    watchdog.Phase("overlay after the stress");
    Kivo().OverlaySingleConfigUpdate(ExampleFiles()[0].c_str());
    EXPECT_TRUE(WaitUntil([] { return !TopLevelWindowsOfClass(L"kivo-overlay").empty(); }));

    cycle("final OverlaySingleTerminate", [&] { Kivo().OverlaySingleTerminate(); });
    watchdog.Phase("threads and handles back");
    ExpectBackTo(threadsBefore, handlesBefore);
}

// Settings files made from the examples by one or more mutations: keys removed, values of the
// wrong type, numbers at the extremes (and beyond: 1e999 is read as infinity), arrays cut
// short, engine and mode switched, the text cut off.
class Mutator {
public:
    explicit Mutator(unsigned seed) : random(seed) {}

    std::string Next(const std::vector<nlohmann::json>& examples) {
        nlohmann::json doc = examples[Pick(random, static_cast<int>(examples.size()))];
        const int mutations = 1 + Pick(random, 3);
        std::string text;
        for (int i = 0; i < mutations; ++i) mutate(doc);
        text = doc.dump(2);
        for (const auto& [marker, raw] : extremes) {
            for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker)) {
                text.replace(at, marker.size(), raw);
            }
        }
        if (Pick(random, 8) == 0) text.resize(static_cast<std::size_t>(Pick(random, static_cast<int>(text.size()))));
        return text;
    }

private:
    // Values JSON text can hold but a dumped double cannot, put in as marked strings.
    const std::vector<std::pair<std::string, std::string>> extremes{
        {"\"@inf@\"", "1e999"}, {"\"@-inf@\"", "-1e999"}, {"\"@nan@\"", "NaN"}};

    nlohmann::json* randomNode(nlohmann::json& node) {
        nlohmann::json* at = &node;
        while ((at->is_object() || at->is_array()) && !at->empty() && Pick(random, 3) != 0) {
            auto it = at->begin();
            std::advance(it, Pick(random, static_cast<int>(at->size())));
            at = &*it;
        }
        return at;
    }

    void mutate(nlohmann::json& doc) {
        nlohmann::json* node = randomNode(doc);
        switch (Pick(random, 7)) {
            case 0:  // a key removed
                if (node->is_object() && !node->empty()) {
                    auto it = node->begin();
                    std::advance(it, Pick(random, static_cast<int>(node->size())));
                    node->erase(it);
                }
                break;
            case 1: {  // another type
                static const nlohmann::json others[] = {
                    "text", nullptr, true, nlohmann::json::array(), nlohmann::json::object(), 7, -2.5};
                *node = others[Pick(random, 7)];
                break;
            }
            case 2: {  // numbers at the extremes
                static const nlohmann::json numbers[] = {0,      -1,     2147483647, -2147483648LL, 4294967296LL, 1e308,
                                                         -1e308, 1e-320, "@inf@",    "@-inf@",      "@nan@"};
                *node = numbers[Pick(random, 11)];
                break;
            }
            case 3:  // an array cut short
                if (node->is_array() && !node->empty())
                    node->erase(node->begin() + Pick(random, static_cast<int>(node->size())), node->end());
                break;
            case 4:  // engine switched
                if (doc.is_object() && doc.contains("kivo") && doc["kivo"].is_object()) {
                    doc["kivo"]["engine"] = std::vector<std::string>{"multiwindow", "fullscreen",
                                                                     "other"}[Pick(random, 3)];
                }
                break;
            case 5:  // mode switched
                if (doc.is_object() && doc.contains("kivo") && doc["kivo"].is_object() &&
                    doc["kivo"].contains("windows") && doc["kivo"]["windows"].is_array()) {
                    for (auto& w : doc["kivo"]["windows"]) {
                        if (w.is_object()) {
                            w["mode"] = std::vector<std::string>{
                                "per-screen", "lens", "split", "camera", "none", "?"}[Pick(random, 6)];
                        }
                    }
                }
                break;
            default:  // a whole member removed
                if (doc.is_object() && doc.contains("kivo") && doc["kivo"].is_object() && !doc["kivo"].empty()) {
                    auto it = doc["kivo"].begin();
                    std::advance(it, Pick(random, static_cast<int>(doc["kivo"].size())));
                    doc["kivo"].erase(it);
                }
                break;
        }
    }

    std::mt19937 random;
};

class SettingsStorm : public OneSessionPerTest {};

TEST_F(SettingsStorm, TwoThousandBrokenFilesWhileThePointerAndTheHostGoOnThenAValidFileAppliesCompletely) {
    Watchdog watchdog(std::chrono::minutes(4));
    PointerSurface surface;
    std::vector<nlohmann::json> examples;
    for (const auto& file : ExampleFiles()) examples.push_back(nlohmann::json::parse(ReadFile(file)));
    const unsigned seed = Seed();
    Mutator mutator(seed);
    std::vector<std::string> files;
    for (int i = 0; i < 2000; ++i) files.push_back(WriteSettingsFile(mutator.Next(examples)));

    HostThreads host(
        2,
        [&](int thread, std::mt19937& random) {
            const RECT r = RandomRect(random);
            if (thread == 0) {
                SendPointerMove(std::abs(r.left) % 1920, std::abs(r.top) % 1080);
            } else {
                switch (Pick(random, 5)) {
                    case 0:
                        Kivo().KIVOSetTrackingRectangle(r.left, r.top, r.right, r.bottom, false, "focus");
                        break;
                    case 1:
                        Kivo().KIVOSetHighlighterFocus(r.left, r.top, r.right, r.bottom);
                        break;
                    case 2:
                        Kivo().KIVOSetHighlighterNavigator(r.left, r.top, r.right, r.bottom);
                        break;
                    case 3:
                        Kivo().KIVOIncreaseMagnification();
                        break;
                    default:
                        Kivo().KIVODecreaseMagnification();
                        break;
                }
            }
            Sleep(Pick(random, 4));
        },
        seed);
    watchdog.Phase("the storm");
    std::mt19937 random(seed);
    for (const auto& file : files) {
        Kivo().KIVOConfigUpdate(file.c_str());
        Sleep(Pick(random, 10));
    }
    host.Stop();

    // A valid file after it applies completely: a 576 x 324 lens at zoom 3, inverted, with the
    // overlay shown, following the pointer. Once its update has ended, every update of the storm
    // has ended too (a request waiting behind a running one is replaced by the next).
    watchdog.Phase("the final valid file");
    nlohmann::json final = examples[1];
    final["kivo"]["windows"][0]["color-scheme"] = "inverted";
    const std::string finalText = final.dump(2);
    const auto applied = [] {
        const auto hosts = HostWindows();
        return hosts.size() == 1 && hosts[0].rect.right - hosts[0].rect.left == 576 &&
               hosts[0].rect.bottom - hosts[0].rect.top == 324 && FirstMagnifierLevel(hosts[0].hwnd) == 3.0f;
    };
    // A zoom command of the storm may have stepped a lens whose settings named zoom 3 already,
    // and a zoom step stays while the settings name the same level: the same file at another
    // level first, so that the final one names a new level.
    nlohmann::json before = final;
    before["kivo"]["windows"][0]["magnification-windows"][0]["magnification-level"] = 2.75;
    ASSERT_TRUE(ApplySettings(before.dump(2)));
    ASSERT_TRUE(ApplySettings(finalText, applied))
        << HostWindows().size() << " host windows, the first at "
        << (HostWindows().empty() ? RECT{} : HostWindows()[0].rect) << " zoom "
        << (HostWindows().empty() ? 0.0f : FirstMagnifierLevel(HostWindows()[0].hwnd));
    const std::string text = LibraryConsole::Get().Text();
    EXPECT_NE(text.find("Failed to parse config file"), std::string::npos);
    EXPECT_NE(text.find("Failed to apply config"), std::string::npos);
    EXPECT_EQ(text.find("an unknown exception"), std::string::npos);
    EXPECT_FALSE(TopLevelWindowsOfClass(L"kivo-overlay").empty());
    const HWND control = FindWindowExW(HostWindows().at(0).hwnd, nullptr, L"Magnifier", nullptr);
    MAGCOLOREFFECT effect{};
    ASSERT_TRUE(Mag().GetColorEffect != nullptr && Mag().GetColorEffect(control, &effect));
    EXPECT_EQ(effect.transform[0][0], -1.0f);
    EXPECT_TRUE(MovePointerAndWait(1000, 500, [] {
        const auto hosts = HostWindows();
        return hosts.size() == 1 && hosts[0].rect.left + hosts[0].rect.right == 2000 &&
               hosts[0].rect.top + hosts[0].rect.bottom == 1000;
    })) << HostWindows().at(0).rect;
}

}  // namespace stress_test
