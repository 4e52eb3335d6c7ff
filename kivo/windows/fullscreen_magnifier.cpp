#include "fullscreen_magnifier.h"

#include "../address_wait.h"
#include "../log.h"

FullscreenMagnifier::~FullscreenMagnifier() { Destroy(registeredWith); }

void FullscreenMagnifier::Create(HINSTANCE, RECT screen, InputManager& inputManager) {
    screenRect = screen;
    if (registeredWith == nullptr) {
        inputManager.RegisterConsumer(this);
        registeredWith = &inputManager;
    }
    created.exchange(1);
    WakeAllWaiters(created);
    LOG_INFO("Full-screen magnification is not available in this build; screen [{}, {}, {}, {}]", screen.left,
             screen.top, screen.right, screen.bottom);
}

void FullscreenMagnifier::Destroy(InputManager* inputManager) {
    if (inputManager != nullptr && registeredWith == inputManager) {
        inputManager->UnregisterConsumer(this);
        registeredWith = nullptr;
    }
    created.exchange(0);
}

void FullscreenMagnifier::ConfigUpdate(const nlohmann::json&) {}

void FullscreenMagnifier::SetTrackingRectangle(RECT rect, const std::string& source) {
    LOG_TRACE("Full-screen tracking rectangle [{}, {}, {}, {}] from {} ignored", rect.left, rect.top, rect.right,
              rect.bottom, source);
}

void FullscreenMagnifier::OnMouseEvent(UINT, const MSLLHOOKSTRUCT&) {}
