#include "d2d_renderer.h"

#include "../../log.h"

namespace detail::overlay {

namespace {

// Result codes are logged as signed decimal integers.
long code(HRESULT hr) { return static_cast<long>(hr); }

}  // namespace

bool D2DRenderer::Initialize(HWND window, uint32_t pixelWidth, uint32_t pixelHeight) {
    if (!CreateFactory(window, pixelWidth, pixelHeight) || !createRenderTarget()) return false;
    return createResources();
}

// Makes the factory only. A caller that stops here gets its target and resources from a later
// Recreate.
bool D2DRenderer::CreateFactory(HWND window, uint32_t pixelWidth, uint32_t pixelHeight) {
    SetTarget(window, pixelWidth, pixelHeight);
    // A single-threaded factory does no locking, so calls on it and on the objects made from it
    // must not overlap between threads.
    const HRESULT hr = D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, __uuidof(ID2D1Factory), nullptr,
                                         reinterpret_cast<void**>(factory.put()));
    if (FAILED(hr)) {
        LOG_ERROR("D2D1CreateFactory failed with {}", code(hr));
        return false;
    }
    return true;
}

// Only notes the values: an existing render target keeps its window and size until the next
// Recreate.
void D2DRenderer::SetTarget(HWND window, uint32_t pixelWidth, uint32_t pixelHeight) {
    hwnd = window;
    width = pixelWidth;
    height = pixelHeight;
}

bool D2DRenderer::createRenderTarget() {
    // At 96 DPI one Direct2D unit is one pixel, so recorded coordinates and stroke widths are
    // pixel values.
    const D2D1_RENDER_TARGET_PROPERTIES properties{
        D2D1_RENDER_TARGET_TYPE_DEFAULT,
        D2D1_PIXEL_FORMAT{DXGI_FORMAT_UNKNOWN, D2D1_ALPHA_MODE_PREMULTIPLIED},
        96.0f,
        96.0f,
        D2D1_RENDER_TARGET_USAGE_NONE,
        D2D1_FEATURE_LEVEL_DEFAULT,
    };
    // Presenting never waits for the display's refresh.
    const D2D1_HWND_RENDER_TARGET_PROPERTIES windowProperties{hwnd, D2D1_SIZE_U{width, height},
                                                              D2D1_PRESENT_OPTIONS_IMMEDIATELY};
    const HRESULT hr = factory->CreateHwndRenderTarget(&properties, &windowProperties, renderTarget.put());
    if (FAILED(hr)) {
        LOG_ERROR("CreateHwndRenderTarget failed with {}", code(hr));
        return false;
    }
    renderTarget->SetAntialiasMode(D2D1_ANTIALIAS_MODE_PER_PRIMITIVE);
    renderTarget->SetTextAntialiasMode(D2D1_TEXT_ANTIALIAS_MODE_CLEARTYPE);
    return true;
}

bool D2DRenderer::createResources() {
    const D2D1_COLOR_F red{1.0f, 0.0f, 0.0f, 1.0f};
    const HRESULT hr = renderTarget->CreateSolidColorBrush(&red, nullptr, brush.put());
    if (FAILED(hr)) {
        LOG_ERROR("CreateSolidColorBrush failed with {}", code(hr));
        return false;
    }
    solidStrokeStyle = createStrokeStyle(LineStyle::Solid);
    // Each style is tried only after the one before it succeeded, so with all three empty at the
    // start, a missing dotted style reveals a failure of any of them.
    if (solidStrokeStyle) dashedStrokeStyle = createStrokeStyle(LineStyle::Dashed);
    if (dashedStrokeStyle) dottedStrokeStyle = createStrokeStyle(LineStyle::Dotted);
    if (!dottedStrokeStyle) {
        LOG_ERROR("Failed to create stroke styles");
        return false;
    }
    // The raw pointer must follow the new objects. Colour and line style start over as red and
    // solid, while the stroke width, which belongs to no resource, keeps its value.
    currentStrokeStyle = solidStrokeStyle.get();
    lineStyle = LineStyle::Solid;
    brushColor = Color{1.0f, 0.0f, 0.0f, 1.0f};
    // A new target has shown nothing yet, so the next frame must be presented even if it equals
    // the last one.
    mustPresent = true;
    return true;
}

ComPtr<ID2D1StrokeStyle> D2DRenderer::createStrokeStyle(LineStyle style) {
    D2D1_STROKE_STYLE_PROPERTIES properties{D2D1_CAP_STYLE_FLAT,
                                            D2D1_CAP_STYLE_FLAT,
                                            D2D1_CAP_STYLE_FLAT,
                                            D2D1_LINE_JOIN_MITER,
                                            10.0f,
                                            D2D1_DASH_STYLE_SOLID,
                                            0.0f};
    // Dots: a dash one stroke width long, then a gap of two.
    static const FLOAT dots[] = {1.0f, 2.0f};
    const FLOAT* dashes = nullptr;
    UINT dashCount = 0;
    const char* failure = "Failed to create solid stroke style, error: {}";
    if (style == LineStyle::Dashed) {
        properties.dashStyle = D2D1_DASH_STYLE_DASH;
        failure = "Failed to create dashed stroke style, error: {}";
    } else if (style == LineStyle::Dotted) {
        // Direct2D accepts a dash array only with the custom style; for the other styles it stays
        // null with a count of zero. Lengths scale with the stroke: at width 4 a dot is 4 units
        // long and the gap 8.
        properties.dashStyle = D2D1_DASH_STYLE_CUSTOM;
        dashes = dots;
        dashCount = 2;
        failure = "Failed to create dotted stroke style, error: {}";
    }
    ComPtr<ID2D1StrokeStyle> created;
    const HRESULT hr = factory->CreateStrokeStyle(&properties, dashes, dashCount, created.put());
    if (FAILED(hr)) {
        LOG_ERROR(fmt::runtime(failure), code(hr));
        created.reset();
    }
    return created;
}

void D2DRenderer::dropTargetAndResources() {
    // Points into one of the styles released below without owning it, so it must not outlive them.
    currentStrokeStyle = nullptr;
    renderTarget.reset();
    brush.reset();
    solidStrokeStyle.reset();
    dashedStrokeStyle.reset();
    dottedStrokeStyle.reset();
}

void D2DRenderer::Recreate(HWND window, uint32_t pixelWidth, uint32_t pixelHeight) {
    SetTarget(window, pixelWidth, pixelHeight);
    Recreate();
}

void D2DRenderer::Recreate() {
    if (const char* failure = rebuild()) LOG_ERROR(fmt::runtime(failure));
}

// Returns null on success, otherwise the message to log. Since everything is dropped first, a
// failure leaves Ready false instead of a mix of old and new objects.
const char* D2DRenderer::rebuild() {
    dropTargetAndResources();
    if (!factory || !createRenderTarget()) return "Failed to recreate render target";
    if (!createResources()) return "Failed to create resources";
    return nullptr;
}

// Replaying uses the target and brush without checking them, so this must hold before EndDraw
// presents a frame.
bool D2DRenderer::Ready() const {
    return renderTarget && brush && solidStrokeStyle && dashedStrokeStyle && dottedStrokeStyle;
}

void D2DRenderer::BeginDraw() {
    frame.Clear();
    // Makes the first drawing of the frame record its full state, so a replay does not depend on
    // an earlier frame.
    stateRecorded = false;
}

bool D2DRenderer::EndDraw() {
    if (!mustPresent && frame.SameAs(presented)) return false;
    HRESULT hr = present();
    if (hr == static_cast<HRESULT>(D2DERR_RECREATE_TARGET)) {
        LOG_WARN("Render target must be recreated");
        if (const char* failure = rebuild()) {
            LOG_ERROR(fmt::runtime(failure));
        } else {
            // At once on the new target: the window shows nothing until a frame reaches it.
            hr = present();
        }
    }
    presented = frame;
    // A frame that did not reach the window is drawn again next time, changed or not.
    mustPresent = FAILED(hr);
    if (SUCCEEDED(hr)) showsContent = frame.Count() > 0;
    return SUCCEEDED(hr);
}

// The drawing calls return no result of their own; their errors come out of the target's EndDraw,
// whose code is passed on.
HRESULT D2DRenderer::present() {
    renderTarget->BeginDraw();
    renderTarget->Clear(nullptr);  // transparent black
    float lineWidth = 1.0f;
    ID2D1StrokeStyle* style = nullptr;
    for (std::size_t i = 0; i < frame.Count(); ++i) {
        const auto& v = frame[i].values;
        switch (frame[i].kind) {
            case DrawCommand::Kind::Color: {
                const D2D1_COLOR_F color{v[0], v[1], v[2], v[3]};
                brush->SetColor(&color);
                break;
            }
            case DrawCommand::Kind::StrokeWidth:
                lineWidth = v[0];
                break;
            case DrawCommand::Kind::StrokeStyle:
                style = preparedStyle(static_cast<std::size_t>(v[0]));
                break;
            case DrawCommand::Kind::Line:
                renderTarget->DrawLine(D2D1_POINT_2F{v[0], v[1]}, D2D1_POINT_2F{v[2], v[3]}, brush.get(), lineWidth,
                                       style);
                break;
            case DrawCommand::Kind::Rectangle: {
                const D2D1_RECT_F rect{v[0], v[1], v[2], v[3]};
                renderTarget->DrawRectangle(&rect, brush.get(), lineWidth, style);
                break;
            }
        }
    }
    return renderTarget->EndDraw(nullptr, nullptr);
}

// Unlike a rebuild, this gives up the factory too, so Recreate fails until CreateFactory has run
// again.
void D2DRenderer::Release() {
    currentStrokeStyle = nullptr;
    brush.reset();
    solidStrokeStyle.reset();
    dashedStrokeStyle.reset();
    dottedStrokeStyle.reset();
    renderTarget.reset();
    factory.reset();
}

void D2DRenderer::record(DrawCommand::Kind kind, float a, float b, float c, float d) {
    frame.Add(DrawCommand{kind, {a, b, c, d}});
}

// The order here defines the index stored in recorded frames: 0 solid, 1 dashed, 2 dotted.
// Anything beyond falls back to solid.
ID2D1StrokeStyle* D2DRenderer::preparedStyle(std::size_t index) const {
    ID2D1StrokeStyle* const styles[] = {solidStrokeStyle.get(), dashedStrokeStyle.get(), dottedStrokeStyle.get()};
    return index < 3 ? styles[index] : solidStrokeStyle.get();
}

// Identifies the style by its pointer. With all styles released, null matches the first entry and
// the answer is 0.
std::size_t D2DRenderer::currentStyleIndex() const {
    for (std::size_t i = 0; i < 3; ++i) {
        if (currentStrokeStyle == preparedStyle(i)) return i;
    }
    return 0;
}

// The frame holds the state each drawing is made with, as far as it changed: two frames that
// draw the same things record the same commands, whatever state the frames before left.
void D2DRenderer::recordState() {
    const auto style = static_cast<float>(currentStyleIndex());
    // For two red lines of width 2 followed by a blue one, the frame holds colour, width, style,
    // line, line, colour, line.
    if (!stateRecorded || !(brushColor == recordedColor)) {
        record(DrawCommand::Kind::Color, brushColor.r, brushColor.g, brushColor.b, brushColor.a);
    }
    if (!stateRecorded || strokeWidth != recordedWidth) record(DrawCommand::Kind::StrokeWidth, strokeWidth);
    if (!stateRecorded || style != recordedStyle) record(DrawCommand::Kind::StrokeStyle, style);
    recordedColor = brushColor;
    recordedWidth = strokeWidth;
    recordedStyle = style;
    stateRecorded = true;
}

// Takes effect with the next drawing call; the brush itself changes only during replay.
void D2DRenderer::SetColor(const Color& color) { brushColor = color; }

void D2DRenderer::SetStrokeWidth(float width) { strokeWidth = width; }

void D2DRenderer::SetLineStyle(LineStyle style) {
    // Skipping an equal style relies on lineStyle and the pointer changing together, which is why
    // createResources resets both.
    if (style != lineStyle) {
        lineStyle = style;
        switch (style) {
            case LineStyle::Solid:
                currentStrokeStyle = solidStrokeStyle.get();
                break;
            case LineStyle::Dashed:
                currentStrokeStyle = dashedStrokeStyle.get();
                break;
            case LineStyle::Dotted:
                currentStrokeStyle = dottedStrokeStyle.get();
                break;
        }
    }
}

void D2DRenderer::DrawLine(const overlay_geometry::Segment& line) {
    // State goes in ahead of the shape because the replay applies commands strictly in order.
    recordState();
    record(DrawCommand::Kind::Line, line.x0, line.y0, line.x1, line.y1);
}

// Takes edges, not a size. The stroke is centred on them, so a width of 4 reaches 2 units to
// either side.
void D2DRenderer::DrawRectangle(float left, float top, float right, float bottom) {
    recordState();
    record(DrawCommand::Kind::Rectangle, left, top, right, bottom);
}

}  // namespace detail::overlay
