// The library on a system whose magnification.dll lacks the bitmap-smoothing entry points: the
// stand-in built without them is loaded as "magnification.dll" before the library, whose import
// then resolves to it. Each update that asks for smoothing logs the missing entry point, and
// magnification works without it. A suite of its own: it needs a process of its own.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "desk.h"
#include "kivo_library.h"
#include "stand_in.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class NoSmoothing : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const fs::path dir = UseOwnTempDirectory("NoSmoothing");
        wchar_t program[MAX_PATH];
        GetModuleFileNameW(nullptr, program, MAX_PATH);
        const fs::path copy = dir / "magnification.dll";
        fs::copy_file(fs::path(program).parent_path() / "magnification-nosmoothing.dll", copy,
                      fs::copy_options::overwrite_existing);
        standIn = LoadLibraryW(copy.c_str());
        ASSERT_NE(standIn, nullptr);
        Kivo().SetupLogging();
        ASSERT_TRUE(Kivo().KIVOInit());
        surface = std::make_unique<PointerSurface>();
    }
    static void TearDownTestSuite() {
        RunWithDeadline("KIVOTerminate", [] { Kivo().KIVOTerminate(); });
        surface.reset();
    }
    static inline HMODULE standIn = nullptr;
    static inline std::unique_ptr<PointerSurface> surface;
};

// One magnifier over the whole display at `level`.
json withLevelAndSmoothing(json s, double level, bool smoothing) {
    for (auto& window : s["kivo"]["windows"]) {
        window["area"] = json{{"left", 0.0}, {"top", 0.0}, {"right", 1.0}, {"bottom", 1.0}};
        for (auto& magnifier : window["magnification-windows"]) magnifier["magnification-level"] = level;
    }
    s["kivo"]["bitmap-smoothing"] = smoothing;
    return s;
}

HWND onlyControl() {
    const auto all = MagnifierControls();
    return all.size() == 1 ? all.front() : nullptr;
}

float fullscreenLevel() {
    float level = 0;
    int x = 0, y = 0;
    return Mag().GetFullscreenTransform(&level, &x, &y) ? level : 0.0f;
}

POINT fullscreenOffset() {
    float level = 0;
    int x = 0, y = 0;
    Mag().GetFullscreenTransform(&level, &x, &y);
    return POINT{x, y};
}

TEST_F(NoSmoothing, EachUpdateLogsTheMissingEntryPointAndMagnifiesWithoutIt) {
    ASSERT_EQ(GetModuleHandleW(L"magnification.dll"), standIn);
    ASSERT_EQ(GetProcAddress(standIn, "MagSetLensUseBitmapSmoothing"), nullptr);
    ASSERT_EQ(GetProcAddress(standIn, "MagSetFullscreenUseBitmapSmoothing"), nullptr);
    // At zoom 2 on a 1920 x 1080 display the view is 960 x 540, centred on the pointer.
    const struct {
        const char* engine;
        json settings;
        const char* error;
        std::function<bool()> magnified;
        std::function<bool()> followsPointer;
    } engines[] = {
        {"multiwindow", json::parse(Settings("per-screen")), "Unable to find address of MagSetLensUseBitmapSmoothing",
         [] { return onlyControl() != nullptr && LevelOf(onlyControl()) == 2.0f; },
         [] {
             return OriginOf(onlyControl()) == POINT{520, 330};
         }},
        {"fullscreen", json::parse(Settings("per-screen", 1, "fullscreen")),
         "Unable to find address of MagSetFullscreenUseBitmapSmoothing", [] { return fullscreenLevel() == 2.0f; },
         [] {
             return fullscreenOffset() == POINT{520, 330};
         }},
    };
    for (const auto& e : engines) {
        SCOPED_TRACE(e.engine);
        const std::size_t before = LogCount(e.error);
        // The console has shown everything up to the end of an update once ApplySettings returns.
        ASSERT_TRUE(ApplySettings(withLevelAndSmoothing(e.settings, 2.0, true).dump(), e.magnified));
        EXPECT_EQ(LogCount(e.error), before + 1);
        // Nothing was recorded: the same request logs it again.
        ASSERT_TRUE(ApplySettings(withLevelAndSmoothing(e.settings, 2.0, true).dump(), e.magnified));
        EXPECT_EQ(LogCount(e.error), before + 2);
        // Smoothing off is what is in force already: nothing to look up.
        ASSERT_TRUE(ApplySettings(withLevelAndSmoothing(e.settings, 2.0, false).dump(), e.magnified));
        EXPECT_EQ(LogCount(e.error), before + 2);
        EXPECT_TRUE(MovePointerAndWait(1000, 600, e.followsPointer));
    }
}

}  // namespace
