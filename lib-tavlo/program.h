#pragma once
#include <nlohmann/json.hpp>

#include "capture_opener.h"

namespace tavlo {

class Viewer;

// Turns the settings document into viewer state; runs at start-up and on every reload.
struct ConfigCallback {
    Viewer* viewer;
    void operator()(const nlohmann::json& doc) const;
};

// The whole run after logging is set up: settings, camera probe, the loop, and shutdown in
// order. Returns the process exit status (1 when the settings cannot be read at start-up).
int Run(const CaptureOpener& cameras);

}  // namespace tavlo
