// The library on a system whose magnification.dll lacks the bitmap-smoothing entry points: the
// stand-in built without them is loaded as "magnification.dll" before the library, whose import
// then resolves to it. Each update that asks for smoothing logs the missing entry point, and
// magnification works without it. A suite of its own: it needs a process of its own.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <nlohmann/json.hpp>

#include "desk.h"
#include "kivo_library.h"
#include "kivo_session.h"
#include "settings_documents.h"
#include "stand_in.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class NoSmoothing : public OneSessionPerSuite {
protected:
    // The stand-in without smoothing is loaded before the library is.
    static void SetUpTestSuite() {
        wchar_t program[MAX_PATH];
        GetModuleFileNameW(nullptr, program, MAX_PATH);
        const fs::path copy = ownDirectory() / "magnification.dll";
        fs::copy_file(fs::path(program).parent_path() / "magnification-nosmoothing.dll", copy,
                      fs::copy_options::overwrite_existing);
        standIn = LoadLibraryW(copy.c_str());
        ASSERT_NE(standIn, nullptr);
        OneSessionPerSuite::SetUpTestSuite();
    }
    static inline HMODULE standIn = nullptr;
};

// One magnifier over the whole display at factor 2 in `engine`, bitmap smoothing as asked.
json withSmoothing(const std::string& engine, bool smoothing) {
    json s = WholeDisplaySettings("per-screen", 2.0, engine);
    s["kivo"]["bitmap-smoothing"] = smoothing;
    return s;
}

HWND onlyControl() {
    const auto all = MagnifierControls();
    return all.size() == 1 ? all.front() : nullptr;
}

TEST_F(NoSmoothing, EachUpdateLogsTheMissingEntryPointAndMagnifiesWithoutIt) {
    ASSERT_EQ(GetModuleHandleW(L"magnification.dll"), standIn);
    ASSERT_EQ(GetProcAddress(standIn, "MagSetLensUseBitmapSmoothing"), nullptr);
    ASSERT_EQ(GetProcAddress(standIn, "MagSetFullscreenUseBitmapSmoothing"), nullptr);
    // At zoom 2 on a 1920 x 1080 display the view is 960 x 540, centred on the pointer.
    const struct {
        const char* engine;
        const char* error;
        std::function<bool()> magnified;
        std::function<bool()> followsPointer;
    } engines[] = {
        {"multiwindow", "Unable to find address of MagSetLensUseBitmapSmoothing",
         [] { return onlyControl() != nullptr && LevelOf(onlyControl()) == 2.0f; },
         [] {
             return OriginOf(onlyControl()) == POINT{520, 330};
         }},
        {"fullscreen", "Unable to find address of MagSetFullscreenUseBitmapSmoothing",
         [] { return FullscreenTransform().level == 2.0f; },
         [] {
             return FullscreenTransform().offset == POINT{520, 330};
         }},
    };
    for (const auto& e : engines) {
        SCOPED_TRACE(e.engine);
        const std::size_t before = LogCount(e.error);
        // The console has shown everything up to the end of an update once ApplySettings returns.
        ASSERT_TRUE(ApplySettings(withSmoothing(e.engine, true), e.magnified));
        EXPECT_EQ(LogCount(e.error), before + 1);
        // Nothing was recorded: the same request logs it again.
        ASSERT_TRUE(ApplySettings(withSmoothing(e.engine, true), e.magnified));
        EXPECT_EQ(LogCount(e.error), before + 2);
        // Smoothing off is what is in force already: nothing to look up.
        ASSERT_TRUE(ApplySettings(withSmoothing(e.engine, false), e.magnified));
        EXPECT_EQ(LogCount(e.error), before + 2);
        EXPECT_TRUE(MovePointerAndWait(1000, 600, e.followsPointer));
    }
}

}  // namespace
