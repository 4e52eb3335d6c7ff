#pragma once
#include <windows.h>
#include <d2d1.h>

#include <cstdint>

#include "../../platform/win_handles.h"
#include "../logic/frame_record.h"
#include "../logic/overlay_geometry.h"
#include "../logic/overlay_settings.h"

namespace detail::overlay {

// Owns every Direct2D object of the overlay: the factory, the render target on the overlay
// window, the one brush all components draw with and the three prepared stroke styles.
// Components set the colour, the stroke width and the line style, then draw. A frame is recorded
// between BeginDraw and EndDraw and drawn (cleared, drawn, presented) at EndDraw only when it
// differs from the last one presented, or the render target is new. Used on the overlay thread
// only; the final Release may run on the thread that joined it.
class D2DRenderer {
public:
    D2DRenderer() = default;
    D2DRenderer(const D2DRenderer&) = delete;
    D2DRenderer& operator=(const D2DRenderer&) = delete;

    bool Initialize(HWND window, uint32_t pixelWidth, uint32_t pixelHeight);
    // The first part of Initialize: the window and the factory, without a render target. The
    // overlay creates its render target (with Recreate) when there is first something to draw.
    bool CreateFactory(HWND window, uint32_t pixelWidth, uint32_t pixelHeight);
    // Stores the window and size that the next render target is made for.
    void SetTarget(HWND window, uint32_t pixelWidth, uint32_t pixelHeight);
    void Recreate(HWND window, uint32_t pixelWidth, uint32_t pixelHeight);
    // The same for the window and size given last.
    void Recreate();
    void BeginDraw();
    // Returns whether the frame was drawn and presented. A frame equal to the last one presented
    // is not drawn again, unless the window lost what it showed (PresentNextInFull).
    bool EndDraw();
    // The window was erased or repainted by the system: the next frame is presented whatever it holds.
    void PresentNextInFull() { mustPresent = true; }
    // Brush, solid, dashed and dotted stroke styles, render target and factory, in that order.
    void Release();

    // Render target, brush and all three stroke styles exist: frames can be drawn.
    bool Ready() const;
    // The frame recorded since BeginDraw draws nothing.
    bool FrameIsEmpty() const { return frame.Count() == 0; }
    // The last frame presented drew something, which stays on the window until the next one.
    bool ShowsContent() const { return showsContent; }

    void SetColor(const Color& color);
    void SetStrokeWidth(float width);
    // Makes the prepared stroke style of `style` current; a value that names none leaves the
    // current one as it is.
    void SetLineStyle(LineStyle style);
    void DrawLine(const overlay_geometry::Segment& line);
    void DrawRectangle(float left, float top, float right, float bottom);

    LineStyle CurrentLineStyle() const { return lineStyle; }
    float StrokeWidth() const { return strokeWidth; }
    ID2D1StrokeStyle* CurrentStrokeStyle() const { return currentStrokeStyle; }

    // A new stroke style with this line style's dashes, or null (logged) on failure.
    ComPtr<ID2D1StrokeStyle> createStrokeStyle(LineStyle style);

private:
    bool createRenderTarget();
    bool createResources();
    void dropTargetAndResources();
    // Drops render target, brush and stroke styles and creates them again on the stored window;
    // the message to log when that fails, or null.
    const char* rebuild();
    void record(DrawCommand::Kind kind, float a, float b = 0, float c = 0, float d = 0);
    void recordState();
    ID2D1StrokeStyle* preparedStyle(std::size_t index) const;
    std::size_t currentStyleIndex() const;
    HRESULT present();

    ComPtr<ID2D1Factory> factory;
    ComPtr<ID2D1HwndRenderTarget> renderTarget;
    ComPtr<ID2D1SolidColorBrush> brush;
    ID2D1StrokeStyle* currentStrokeStyle = nullptr;  // one of the three below
    ComPtr<ID2D1StrokeStyle> solidStrokeStyle;
    ComPtr<ID2D1StrokeStyle> dashedStrokeStyle;
    ComPtr<ID2D1StrokeStyle> dottedStrokeStyle;
    LineStyle lineStyle = LineStyle::Solid;
    float strokeWidth = 1.0f;
    Color brushColor{1.0f, 0.0f, 0.0f, 1.0f};
    FrameRecord frame, presented;
    bool stateRecorded = false;
    Color recordedColor;
    float recordedWidth = 0;
    float recordedStyle = 0;
    bool mustPresent = true;  // the target is new, or the last frame did not reach it
    bool showsContent = false;
    HWND hwnd = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
};

}  // namespace detail::overlay
