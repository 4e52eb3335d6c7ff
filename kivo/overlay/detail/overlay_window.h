#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>

namespace detail::overlay {

// The one window the overlay draws on: borderless, topmost, click-through and never activated,
// layered over the whole virtual screen. Created, pumped and destroyed on the overlay thread.
class OverlayWindow {
public:
    static constexpr const wchar_t* className = L"kivo-overlay";

    OverlayWindow() = default;
    OverlayWindow(const OverlayWindow&) = delete;
    OverlayWindow& operator=(const OverlayWindow&) = delete;

    // Registers the class (or takes the registration an earlier start left behind), creates the
    // window and shows it without activating it. `displayChanged` is set when the displays
    // change; it must outlive the window.
    bool Create(HINSTANCE instance, std::atomic<bool>* displayChanged);
    // Destroys the window and unregisters its class, so that a later start, possibly from
    // another copy of the library, registers it afresh.
    void Destroy();

    // Raises the window to the top if another window than an overlay has come above it.
    void KeepOnTop();

    // Whether the system asked for the window to be painted (it was erased or uncovered) since
    // the last call: what it showed is gone and the next frame must be presented in full.
    bool TakePaintRequest() { return paintRequested.exchange(false); }

    // Whether a render target draws every pixel of the window. Until one does, the system erases
    // the window with the class's black (transparent through the composition frame): a new
    // window's surface may hold anything, an earlier window's picture included. On the overlay
    // thread.
    void SetDrawnByRenderer(bool drawn) { drawnByRenderer = drawn; }

    // Reads the virtual screen's rectangle into left, top, width and height.
    void ReadVirtualScreen();

    // A host's screen point in the window's client coordinates, scaled by the effective DPI of
    // the monitor that holds it.
    void ScreenToOverlayCoords(int32_t x, int32_t y, int32_t& clientX, int32_t& clientY);

    HWND Handle() const { return hwnd; }
    int32_t Left() const { return left; }
    int32_t Top() const { return top; }
    int32_t Width() const { return width; }
    int32_t Height() const { return height; }

private:
    bool registerClass();

    friend LRESULT CALLBACK OverlayWindowProc(HWND, UINT, WPARAM, LPARAM);

    HWND hwnd = nullptr;
    std::atomic<bool>* displayChanged = nullptr;
    std::atomic<bool> paintRequested{false};
    bool drawnByRenderer = false;
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
    HINSTANCE instance = nullptr;
    // A failing DPI query is logged once until it succeeds again: it runs for every corner of
    // every highlighter in every frame.
    bool dpiFailureLogged = false;
};

LRESULT CALLBACK OverlayWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Whether a window lies above `hwnd` in the z-order that is neither an overlay nor of the class
// `peerClass`. The library's topmost windows raise themselves only then: they stay above other
// programs' windows, every overlay stays above them, and none keeps taking the top from another.
bool CoveredByOtherThanOverlay(HWND hwnd, const wchar_t* peerClass = nullptr);

}  // namespace detail::overlay
