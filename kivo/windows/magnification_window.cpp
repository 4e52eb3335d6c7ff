#include "magnification_window.h"

#include "../log.h"
#include "magnification_api.h"

namespace {
// Value of `created` once creation has been attempted and failed.
constexpr int32_t creationFailed = 2;
}  // namespace

POINT RectCentre(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

MagnificationWindow::MagnificationWindow(HINSTANCE instance, RECT windowRect, HWND parent, RECT source, RECT panning)
    : WindowBase(instance, windowRect), parent(parent), sourceRect(source), panningArea(panning),
      centre(RectCentre(source)) {}

MagnificationWindow::~MagnificationWindow() { worker.Stop(); }

void MagnificationWindow::Create() {
    hwnd = CreateWindowExW(0, WC_MAGNIFIER, L"MagnifierWindow", WS_CHILD | MS_SHOWMAGNIFIEDCURSOR | WS_VISIBLE,
                           rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, parent, nullptr,
                           instance, nullptr);
    if (hwnd == nullptr) {
        LOG_ERROR("CreateWindowEx failed with {}", GetLastError());
        created.exchange(creationFailed);
    } else {
        created.exchange(1);
    }
    created.notify_all();
}

void MagnificationWindow::WaitCreated() const {
    int32_t state = created.load();
    while (state == 0) {
        created.wait(0);
        state = created.load();
    }
}

void MagnificationWindow::Destroy() {
    destroyed.exchange(1);
    WindowBase::Destroy();
}

void MagnificationWindow::ConfigUpdate(const nlohmann::json&, std::size_t, std::size_t,
                                       const std::vector<MONITORINFOEXW>&) {}

void MagnificationWindow::OnMouseMove(LONG, LONG) {}

void MagnificationWindow::LerpToFocusRectangle(RECT, bool, const std::string&) {}

void MagnificationWindow::UpdateSource() {
    if (hwnd != nullptr) MagSetWindowSource(hwnd, sourceRect);
}

void MagnificationWindow::UpdateWindow() {
    if (hwnd != nullptr && !InvalidateRect(hwnd, nullptr, TRUE)) LOG_TRACE("InvalidateRect failed with {}", GetLastError());
}
