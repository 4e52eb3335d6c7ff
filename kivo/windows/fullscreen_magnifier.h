#pragma once
#include <windows.h>

#include <atomic>
#include <string>

#include <nlohmann/json.hpp>

#include "../input/mouse_hook.h"
#include "task_queue.h"

// The full-screen engine. Until it magnifies, it keeps its threads and its life cycle so the
// window manager can switch engines; every operation only records that it was asked.
class FullscreenMagnifier : public InputConsumer {
public:
    FullscreenMagnifier() = default;
    FullscreenMagnifier(const FullscreenMagnifier&) = delete;
    FullscreenMagnifier& operator=(const FullscreenMagnifier&) = delete;
    ~FullscreenMagnifier();

    void Create(HINSTANCE instance, RECT screen, InputManager& inputManager);
    void Destroy(InputManager* inputManager = nullptr);
    void ConfigUpdate(const nlohmann::json& settings);
    void SetTrackingRectangle(RECT rect, const std::string& source);
    void OnMouseEvent(UINT message, const MSLLHOOKSTRUCT& event) override;

    bool IsCreated() const { return created.load() == 1; }

private:
    std::atomic<int32_t> created{0};
    TaskQueue magnificationQueue;
    RECT screenRect{};
    TaskQueue lerpQueue;
    InputManager* registeredWith = nullptr;
};
