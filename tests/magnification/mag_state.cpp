/*
 * Supplies the identity values and the one State object, built on the first Get.
 */
#include "mag_state.h"

namespace magstub {

MAGTRANSFORM IdentityTransform() {
    MAGTRANSFORM t{};
    for (int i = 0; i < 3; ++i) t.v[i][i] = 1.0f;
    return t;
}

MAGCOLOREFFECT IdentityEffect() {
    MAGCOLOREFFECT e{};
    for (int i = 0; i < 5; ++i) e.transform[i][i] = 1.0f;
    return e;
}

bool IsIdentity(const MAGCOLOREFFECT& effect) {
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c)
            if (effect.transform[r][c] != (r == c ? 1.0f : 0.0f)) return false;
    return true;
}

// A value-initialised effect is all zeros, which IsIdentity rejects, so the painter would count it
// as active.
State::State() { fullscreen.effect = IdentityEffect(); }

State& State::Get() {
    static State state;
    return state;
}

}  // namespace magstub
