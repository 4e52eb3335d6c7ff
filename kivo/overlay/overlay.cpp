#include "overlay.h"

#include <algorithm>
#include <system_error>

#include "../log.h"
#include "logic/overlay_geometry.h"

void Crosshair::ConfigUpdate(const nlohmann::json& document) {
    settings.Update([&](CrosshairSettings& s) { overlay_settings::ReadCrosshair(document, s); });
}

void Crosshair::Render(Overlay& overlay) {
    const CrosshairSettings s = settings.Load();
    if (!s.enabled) return;
    auto& renderer = overlay.Renderer();
    renderer.SetColor(s.color);
    renderer.SetStrokeWidth(s.width);
    renderer.SetLineStyle(LineStyle::Solid);

    const HWND hwnd = overlay.Window().Handle();
    POINT pointer;
    if (!GetCursorPos(&pointer)) return;  // no pointer position, for example on a secure desktop
    ScreenToClient(hwnd, &pointer);
    RECT client{};
    GetClientRect(hwnd, &client);
    const auto lines = overlay_geometry::CrosshairSegments({pointer.x, pointer.y}, client.right, client.bottom,
                                                           s.centerRadiusEnabled, s.centerRadius);
    for (std::size_t i = 0; i < lines.count; ++i) renderer.DrawLine(lines.segments[i]);
}

void HighlighterPlus::ConfigUpdate(const nlohmann::json& document) {
    settings.Update([&](HighlighterSettings& s) { overlay_settings::ReadHighlighter(document, s); });
}

void HighlighterPlus::Render(Overlay& overlay) {
    const HighlighterSettings s = settings.Load();
    if (!s.enabled) return;
    auto& renderer = overlay.Renderer();
    auto& window = overlay.Window();
    const SharedRect* rects[] = {&focusRect, &navigatorRect, &browseModeRect, &focusNavigatorRect};
    for (std::size_t i = 0; i < HighlighterSettings::styles.size(); ++i) {
        const HighlighterStyle& style = s.*HighlighterSettings::styles[i];
        if (!style.enabled) continue;
        const RECT reported = rects[i]->Load();
        const geometry::Rect rect{reported.left, reported.top, reported.right, reported.bottom};
        if (overlay_geometry::IsHidden(rect)) continue;

        renderer.SetColor(style.color);
        renderer.SetStrokeWidth(style.thickness);
        renderer.SetLineStyle(style.lineStyle);
        const geometry::Rect outline = overlay_geometry::Outline(rect, style.margin);
        int32_t x0, y0, x1, y1;
        window.ScreenToOverlayCoords(outline.left, outline.top, x0, y0);
        window.ScreenToOverlayCoords(outline.right, outline.bottom, x1, y1);
        renderer.DrawRectangle(static_cast<float>(x0), static_cast<float>(y0), static_cast<float>(x1),
                               static_cast<float>(y1));
    }
}

namespace {

constexpr auto frameInterval = std::chrono::milliseconds(10);

}  // namespace

Overlay::Overlay() : wake(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

Overlay::~Overlay() { Stop(); }

void Overlay::Start(HINSTANCE moduleInstance) {
    if (thread.joinable()) Stop();
    instance = moduleInstance;
    stopRequested.store(false);
    recreateRequested.store(false);
    try {
        thread = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
        LOG_ERROR("The overlay thread could not be started: {}", e.what());
    }
}

void Overlay::RequestStop() {
    stopRequested.store(true);
    if (wake) SetEvent(wake.get());
}

void Overlay::Stop() {
    RequestStop();
    if (thread.joinable()) thread.join();
    renderer.Release();
}

bool Overlay::init() {
    LOG_INFO("Initializing overlay");
    if (!window.Create(instance, &recreateRequested)) return false;
    return renderer.CreateFactory(window.Handle(), static_cast<uint32_t>(window.Width()),
                                  static_cast<uint32_t>(window.Height()));
}

void Overlay::run() {
    if (init()) {
        auto nextFrame = std::chrono::steady_clock::now();
        while (!stopRequested.load()) {
            // The wait has handled every message that came: the queue is empty.
            if (std::chrono::steady_clock::now() >= nextFrame) {
                DrawFrame();
                nextFrame = std::chrono::steady_clock::now() + frameInterval;
            }
            waitForNextFrame(nextFrame);
        }
    } else {
        // The host is told nothing; the log says why and the overlay draws nothing until it is
        // stopped and started again.
        LOG_ERROR("The overlay could not be started and draws nothing");
    }
    window.Destroy();
}

void Overlay::recreate() {
    LOG_INFO("Recreating overlay");
    // Cleared first, so that a display change during the re-creation brings another one.
    recreateRequested.store(false);
    window.ReadVirtualScreen();
    SetWindowPos(window.Handle(), HWND_TOPMOST, window.Left(), window.Top(), window.Width(), window.Height(),
                 SWP_NOOWNERZORDER | SWP_SHOWWINDOW | SWP_NOACTIVATE);
    const auto w = static_cast<uint32_t>(window.Width()), h = static_cast<uint32_t>(window.Height());
    if (renderer.Ready() || renderer.ShowsContent()) {
        renderer.Recreate(window.Handle(), w, h);
    } else {
        renderer.SetTarget(window.Handle(), w, h);  // made when there is something to draw
    }
    nextTargetRetry = {};
    targetRetryPause = std::chrono::milliseconds(1000);
}

void Overlay::recordFrame() {
    renderer.BeginDraw();
    for (RenderComponent* component : components) component->Render(*this);
}

bool Overlay::DrawFrame() {
    if (recreateRequested.load()) recreate();
    if (window.TakePaintRequest()) renderer.PresentNextInFull();
    const auto now = std::chrono::steady_clock::now();
    recordFrame();
    // Covered or not, a window that shows nothing looks the same: its place in the z-order is
    // looked at only while it shows something or is about to.
    if (!renderer.FrameIsEmpty() || renderer.ShowsContent()) window.KeepOnTop();
    if (!renderer.Ready()) {
        window.SetDrawnByRenderer(false);
        // A window that was never drawn on shows nothing: the render target waits until there is
        // something to draw, so an overlay whose components are all off costs no Direct2D device.
        if (renderer.FrameIsEmpty() && !renderer.ShowsContent()) return false;
        if (now < nextTargetRetry) return false;
        renderer.Recreate();  // for the window and size that init or recreate gave it
        // Recorded again with the new target's stroke styles.
        if (renderer.Ready()) recordFrame();
    }
    const bool presented = renderer.Ready() && renderer.EndDraw();  // EndDraw rebuilds a lost target
    window.SetDrawnByRenderer(renderer.Ready());
    if (renderer.Ready()) {
        targetRetryPause = std::chrono::milliseconds(1000);
    } else {
        nextTargetRetry = now + targetRetryPause;
        targetRetryPause = std::min<std::chrono::milliseconds>(targetRetryPause * 2, std::chrono::minutes(1));
    }
    return presented;
}

void Overlay::waitForNextFrame(std::chrono::steady_clock::time_point nextFrame) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(nextFrame - std::chrono::steady_clock::now());
    const DWORD timeout = static_cast<DWORD>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
    // One wait for the three things that end the pause: a frame is cheap at rest only if its
    // pause is a single call.
    const HANDLE handles[] = {wake.get()};
    const DWORD count = wake ? 1 : 0;
    const DWORD woken = MsgWaitForMultipleObjectsEx(count, handles, timeout, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (woken == WAIT_FAILED) {
        Sleep(timeout);
    } else if (woken == WAIT_OBJECT_0 + count) {
        MSG msg;
        while (!stopRequested.load() && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
}
