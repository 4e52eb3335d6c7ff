#pragma once
#include <windows.h>

#include <atomic>

// Holds a magnifier control's zoom factor and hands it to the platform as its transform.
class MagnificationModule {
public:
    virtual ~MagnificationModule() = default;
    virtual void Increase(HWND hwnd);
    virtual void Decrease(HWND hwnd);
    // False when the platform refused the level; the factor held stays as it was.
    virtual bool SetLevel(HWND hwnd, float newLevel);
    virtual float GetLevel() const { return level.load(); }

protected:
    bool applyMagnification(HWND hwnd, float value);
    // Written by the zoom commands, the settings update and a glide; the last write wins.
    std::atomic<float> level{1.0f};
};

// The factor stays at 1.0 whatever is asked (the second half of a split layout).
class NoMagnificationModule final : public MagnificationModule {
public:
    void Increase(HWND) override {}
    void Decrease(HWND) override {}
    bool SetLevel(HWND, float) override { return true; }
    float GetLevel() const override { return 1.0f; }
};
