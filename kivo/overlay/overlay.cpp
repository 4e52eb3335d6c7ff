#include "overlay.h"

#include <chrono>

#include "../log.h"

void Crosshair::ConfigUpdate(const nlohmann::json&) {}
void Crosshair::Render(Overlay&) {}
void HighlighterPlus::ConfigUpdate(const nlohmann::json&) {}
void HighlighterPlus::Render(Overlay&) {}

Overlay::~Overlay() { Stop(); }

void Overlay::Start(HINSTANCE moduleInstance) {
    instance = moduleInstance;
    stopRequested.store(false);
    thread = std::thread([this] { run(); });
}

void Overlay::Stop() {
    {
        std::lock_guard lock(wakeLock);
        stopRequested.store(true);
    }
    wake.notify_all();
    if (thread.joinable()) thread.join();
}

void Overlay::run() {
    std::unique_lock lock(wakeLock);
    while (!stopRequested.load()) {
        lock.unlock();
        for (RenderComponent* component : components) component->Render(*this);
        lock.lock();
        wake.wait_for(lock, std::chrono::milliseconds(10), [this] { return stopRequested.load(); });
    }
}
