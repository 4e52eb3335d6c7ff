#pragma once
#include <windows.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "modules/magnification/normal_magnification.h"
#include "task_queue.h"
#include "window_base.h"

// One magnifier control inside a host window: shows its source, magnified, and moves that
// source inside its panning area after the pointer and the host's tracking rectangles.
class MagnificationWindow : public WindowBase {
public:
    MagnificationWindow(HINSTANCE instance, RECT windowRect, HWND parent, RECT source, RECT panning);
    ~MagnificationWindow() override;

    void Create() override;
    void Destroy() override;

    void ConfigUpdate(const nlohmann::json& settings, std::size_t hostIndex, std::size_t windowIndex,
                      const std::vector<MONITORINFOEXW>& monitors);
    void OnMouseMove(LONG x, LONG y);
    void LerpToFocusRectangle(RECT target, bool keepLensInPlace, const std::string& source);
    void UpdateSource();
    // Invalidates the control so it repaints its source.
    void UpdateWindow();

    // Blocks until the native control exists (or its creation failed).
    void WaitCreated() const;

    HWND parent;
    std::unique_ptr<MagnificationModule> zoom = std::make_unique<MagnificationModule>();
    RECT sourceRect;
    RECT panningArea;
    POINT centre;

private:
    std::atomic<int32_t> destroyed{0};
    std::atomic<int32_t> created{0};
    TaskQueue worker;
};

POINT RectCentre(const RECT& r);
