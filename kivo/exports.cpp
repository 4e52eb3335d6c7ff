#define KIVO_BUILDING
#include "../include/kivo.h"

#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "kivo_manager.h"
#include "log.h"

static_assert(sizeof(bool) == 1, "the interface passes one-byte truth values");
static_assert(sizeof(MAGCOLOREFFECT) == 25 * sizeof(float), "MAGCOLOREFFECT is 25 floats");

namespace {

HINSTANCE moduleInstance = nullptr;

// The manager slot. The host does not call KIVOInit or KIVOTerminate concurrently with other
// exports; the lock is for the magnification thread, which reads the slot on a display change.
struct ManagerSlot {
    std::mutex lock;
    std::unique_ptr<KIVOManager> manager;

    ~ManagerSlot() {
        // Unloaded without KIVOTerminate: joining threads from the loader's detach
        // notification would deadlock, so a running manager is left to the process's end.
        (void)manager.release();
    }
};

ManagerSlot& GetManager() {
    static ManagerSlot slot;
    return slot;
}

KIVOManager* current() { return GetManager().manager.get(); }

std::string& settingsPath() {
    static std::string path;
    return path;
}

// Runs `call` on a detached thread that the manager counts, so the manager outlives it.
template <typename Call>
void runDetached(KIVOManager* manager, Call call) {
    manager->BeginDetachedCall();
    try {
        std::thread([manager, call = std::move(call)]() mutable {
            call(*manager);
            manager->EndDetachedCall();
        }).detach();
    } catch (const std::exception& e) {
        manager->EndDetachedCall();
        LOG_ERROR("Failed to start a worker thread: {}", e.what());
    }
}

}  // namespace

HINSTANCE ModuleInstance() { return moduleInstance; }

void OnDisplayChange() {
    auto& slot = GetManager();
    std::lock_guard lock(slot.lock);
    if (slot.manager) runDetached(slot.manager.get(), [](KIVOManager& m) { m.Reinitialize(); });
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) moduleInstance = instance;
    return TRUE;
}

extern "C" {

void SetupLogging(void) { logging::Setup(); }

bool IsReleaseBuild(void) { return true; }

bool KIVOInit(void) {
    auto& slot = GetManager();
    auto fresh = std::make_unique<KIVOManager>();
    std::unique_ptr<KIVOManager> previous;
    {
        std::lock_guard lock(slot.lock);
        previous = std::exchange(slot.manager, std::move(fresh));
    }
    // A manager that was never terminated is stopped before it is destroyed.
    previous.reset();
    current()->Init();
    return true;
}

void KIVOHello(void) { KIVOManager::Hello(); }

void KIVOTerminate(void) {
    auto& slot = GetManager();
    KIVOManager* manager = current();
    if (manager == nullptr) return;
    manager->Shutdown();
    std::unique_ptr<KIVOManager> stopped;
    {
        std::lock_guard lock(slot.lock);
        stopped = std::move(slot.manager);
    }
}

void KIVOIncreaseMagnification(void) {
    if (auto* m = current()) m->IncreaseMagnification();
}

void KIVODecreaseMagnification(void) {
    if (auto* m = current()) m->DecreaseMagnification();
}

void KIVOSetColorScheme(const MAGCOLOREFFECT* effect) {
    if (effect == nullptr) return;
    const MAGCOLOREFFECT copy = *effect;
    if (auto* m = current()) m->SetColorScheme(copy);
}

void KIVOSwitchMagnificationWindow(void) {
    if (auto* m = current()) m->SwitchMagnificationWindow();
}

void KIVOResizeMagnificationWindows(bool grow) {
    if (auto* m = current()) runDetached(m, [grow](KIVOManager& manager) { manager.ResizeMagnificationWindows(grow); });
}

void KIVOSetTrackingRectangle(LONG left, LONG top, LONG right, LONG bottom, bool keepLensInPlace, const char* source) {
    if (auto* m = current()) m->SetTrackingRectangle(RECT{left, top, right, bottom}, keepLensInPlace, source ? source : "");
}

void KIVOConfigUpdate(const char* settingsFilePath) {
    settingsPath() = settingsFilePath != nullptr ? settingsFilePath : "";
    if (auto* m = current()) {
        m->RequestConfigUpdate(settingsPath());
        runDetached(m, [](KIVOManager& manager) { manager.ApplyRequestedConfig(); });
    }
}

void KIVOSetHighlighterFocus(LONG left, LONG top, LONG right, LONG bottom) {
    if (auto* m = current()) m->Highlighter().focusRect.Store(RECT{left, top, right, bottom});
}

void KIVOSetHighlighterNavigator(LONG left, LONG top, LONG right, LONG bottom) {
    if (auto* m = current()) m->Highlighter().navigatorRect.Store(RECT{left, top, right, bottom});
}

void KIVOSetHighlighterBrowseMode(LONG left, LONG top, LONG right, LONG bottom) {
    if (auto* m = current()) m->Highlighter().browseModeRect.Store(RECT{left, top, right, bottom});
}

void KIVOSetHighlighterFocusNavigator(LONG left, LONG top, LONG right, LONG bottom) {
    if (auto* m = current()) m->Highlighter().focusNavigatorRect.Store(RECT{left, top, right, bottom});
}

}  // extern "C"
