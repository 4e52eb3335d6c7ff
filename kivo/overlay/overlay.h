#pragma once
#include <windows.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

class Overlay;

class RenderComponent {
public:
    virtual void ConfigUpdate(const nlohmann::json& settings) = 0;
    virtual void Render(Overlay& overlay) = 0;

protected:
    ~RenderComponent() = default;
};

struct Color {
    float r, g, b, a;
};

enum class LineStyle : int32_t { Solid = 0, Dashed = 1, Dotted = 2 };

class Crosshair final : public RenderComponent {
public:
    void ConfigUpdate(const nlohmann::json& settings) override;
    void Render(Overlay& overlay) override;

    Color color{1.0f, 0.0f, 1.0f, 1.0f};
    float width = 5.0f;
    int32_t centerRadius = 10;
    int32_t minDistance = 10;
    bool enabled = false;
    bool centerRadiusEnabled = false;
};

struct HighlighterStyle {
    bool enabled = false;
    Color color{1.0f, 0.0f, 0.0f, 1.0f};
    float margin = 10.0f;
    float thickness = 5.0f;
    LineStyle lineStyle = LineStyle::Solid;
};

// A rectangle that the host thread stores and the overlay thread reads, always as a whole.
class SharedRect {
public:
    void Store(RECT r) {
        std::lock_guard lock(mutex);
        value = r;
    }
    RECT Load() const {
        std::lock_guard lock(mutex);
        return value;
    }

private:
    mutable std::mutex mutex;
    RECT value{0, 0, 0, 0};
};

class HighlighterPlus final : public RenderComponent {
public:
    void ConfigUpdate(const nlohmann::json& settings) override;
    void Render(Overlay& overlay) override;

    bool enabled = false;
    HighlighterStyle focus, navigator, browseMode, focusNavigator;
    SharedRect focusRect, navigatorRect, browseModeRect, focusNavigatorRect;
};

// Runs the overlay thread that redraws every component about every 10 ms.
class Overlay {
public:
    Overlay() = default;
    Overlay(const Overlay&) = delete;
    Overlay& operator=(const Overlay&) = delete;
    ~Overlay();

    void AddComponent(RenderComponent* component) { components.push_back(component); }
    const std::vector<RenderComponent*>& Components() const { return components; }

    void Start(HINSTANCE instance);
    void Stop();

private:
    void run();

    std::thread thread;
    std::atomic<bool> stopRequested{false};
    std::mutex wakeLock;
    std::condition_variable wake;
    HINSTANCE instance = nullptr;
    std::vector<RenderComponent*> components;
};
