#pragma once
#include <windows.h>
#include <magnification.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "../input/mouse_hook.h"
#include "../threading/logic/task_queue.h"
#include "display_change.h"
#include "logic/color_schemes.h"
#include "logic/follower.h"
#include "logic/follower_glides.h"
#include "logic/glide_runner.h"

// The virtual screen: left, top, left + width, top + height.
RECT VirtualScreenRect();

// The full-screen engine: magnifies the whole virtual screen with the platform's full-screen
// transform, maps input back with the input transform, recolours with the full-screen colour
// effect, follows the pointer at once and the host's tracking rectangles gliding (the rules are
// the follower's, logic/follower.h), and re-fits itself when the displays change.
//
// Threads: every platform magnification call runs on `magnificationQueue`'s worker (which also
// initialises the platform), glides on `glide`'s worker, display changes on `displays`'
// thread; the settings update, the host's tracking rectangles and the mouse
// deliveries come from their own threads.
// Hand-over between them:
//   - `sourceLock` guards the view (`level` and the follower: the screen, the source, the point
//     followed, the settings of following, whether a glide runs) and is held from computing a
//     new origin until the platform has taken it, so what is stored is what is shown;
//   - every other shared scalar is an atomic;
//   - `glide`'s lock serialises glide starts (glide_runner.h).
// Lock order: glide's lock, then sourceLock, then the queues' own locks; a glide's step takes
// sourceLock only, so waiting for it under glide's lock is safe.
class FullscreenMagnifier : public InputConsumer {
public:
    FullscreenMagnifier() = default;
    FullscreenMagnifier(const FullscreenMagnifier&) = delete;
    FullscreenMagnifier& operator=(const FullscreenMagnifier&) = delete;
    ~FullscreenMagnifier();

    // Registers with `inputManager` and brings up full-screen magnification before it returns.
    // When the platform cannot be initialised it throws std::runtime_error, leaving the instance
    // not created and unregistered.
    void Create(HINSTANCE instance, RECT screen, InputManager& inputManager);
    // Undoes Create; does nothing when not created. Unregisters from `inputManager` when given.
    void Destroy(InputManager* inputManager = nullptr);
    void ConfigUpdate(const nlohmann::json& settings);
    void SetTrackingRectangle(RECT rect, const std::string& source);
    void OnMouseEvent(UINT message, const MSLLHOOKSTRUCT& event) override;

    bool IsCreated() const { return created.load() == isCreated; }

private:
    // Values of `created`.
    static constexpr int32_t notCreated = 0;
    static constexpr int32_t isCreated = 1;
    static constexpr int32_t starting = 2;

    // Waits while a Create is under way; true when the magnifier runs. Never waits for a
    // magnifier nobody is bringing up.
    bool waitCreated() const;
    // Shows the view around the point followed again, with the last glide's boundary.
    void UpdateSource();
    // Hands the follower's source to the platform and waits; sourceLock must be held.
    void showSource();
    // The input transform for a view at `area`'s origin; on the platform queue.
    void setInputTransform(RECT area, RECT screen, float factor);
    // What the glides of `glide` do here (GlideRunner::Steps).
    bool glideStep(geometry::Point point, float t);
    void glideEnded();
    void setMagnificationLevel(float factor);
    void setBitmapSmoothing(bool on);

    // Re-fits the view to the virtual screen; on `displays`' thread.
    void onDisplayChange();

    std::atomic<int32_t> created{notCreated};
    TaskQueue magnificationQueue;
    // What the platform said to the last input transform; used on `magnificationQueue` only.
    enum class InputTransformState { allowed, failing, refused };
    InputTransformState inputTransform = InputTransformState::allowed;

    std::mutex sourceLock;
    float level = 1.0f;
    // The view over the whole virtual screen (set by Create).
    following::Follower follower{{}, {}, {}};

    GlideRunner glide{{[this] { return following::StartGlide(sourceLock, follower); },
                       [this](geometry::Point point, float t) { return glideStep(point, t); },
                       [this](bool) { glideEnded(); }}};

    // Read and written by the settings update only.
    bool bitmapSmoothing = false;
    std::atomic<float> targetLevel{1.0f};
    std::atomic<float> startLevel{1.0f};
    std::atomic<bool> smoothMagnification{false};

    HINSTANCE instance = nullptr;
    // From Create to Destroy.
    std::optional<DisplayWatcher> displays;
    InputManager* registeredWith = nullptr;
    // A view that was never placed starts centred on the screen (set by the first Create).
    bool placed = false;
};
