#pragma once
#include <nlohmann/json.hpp>

// The JSON library's error id of what `f` throws, or 0.
template <typename F>
int jsonErrorId(F f) {
    try {
        f();
    } catch (const nlohmann::json::exception& e) {
        return e.id;
    }
    return 0;
}
