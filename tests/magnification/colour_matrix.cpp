/*
 * Does the matrix arithmetic once, in the constructor, so that recolouring a pixel costs only
 * table look-ups and integer additions. Fixed turns each product into a fixed-point entry and
 * ToByte brings a sum back to a clamped byte. Apply takes one of two paths: a byte table per
 * channel when the colours do not mix, otherwise three table entries and a constant per output
 * channel. Both write opaque pixels and ignore the input alpha.
 */
#include "colour_matrix.h"

#include <cmath>

namespace magstub {

namespace {

// Contributions beyond +-65536 (in 0..255 units) saturate a channel anyway; the bound keeps the
// sum of four terms with 12 fraction bits inside 32 bits.
constexpr float kMaxTerm = 65536.0f;

std::int32_t Fixed(float value, int shift) {
    // NaN is the one value unequal to itself. It would pass both clamps below, and lround has no
    // defined result for it.
    if (!(value == value)) return 0;
    if (value > kMaxTerm) value = kMaxTerm;
    if (value < -kMaxTerm) value = -kMaxTerm;
    return static_cast<std::int32_t>(std::lround(value * static_cast<float>(1 << shift)));
}

inline std::uint32_t ToByte(std::int32_t fixed, int shift) {
    const std::int32_t v = fixed >> shift;
    return v < 0 ? 0u : v > 255 ? 255u : static_cast<std::uint32_t>(v);
}

}  // namespace

ColourMatrix::ColourMatrix(const float (&matrix)[5][5], bool invert) : invert_(invert) {
    for (int in = 0; in < 3; ++in)
        for (int out = 0; out < 3; ++out)
            for (int v = 0; v < 256; ++v) lut_[in][out][v] = Fixed(matrix[in][out] * static_cast<float>(v), kShift);
    // + 0.5: rounds to the nearest byte in ToByte.
    for (int out = 0; out < 3; ++out) constant_[out] = Fixed((matrix[3][out] + matrix[4][out]) * 255.0f + 0.5f, kShift);
    separable_ = true;
    for (int in = 0; in < 3; ++in)
        for (int out = 0; out < 3; ++out)
            if (in != out && matrix[in][out] != 0.0f) separable_ = false;
    if (separable_) {
        for (int c = 0; c < 3; ++c)
            for (int v = 0; v < 256; ++v) {
                // With -1 on the diagonal and 1 in the offset row, v = 200 gives -200 + 255 + 0.5
                // = 55.5, which ToByte cuts to 55.
                const std::uint32_t b = ToByte(lut_[c][c][v] + constant_[c], kShift);
                byteLut_[c][v] = static_cast<std::uint8_t>(invert_ ? 255 - b : b);
            }
    }
}

void ColourMatrix::Apply(std::uint32_t* pixels, std::size_t count) const {
    if (separable_) {
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t p = pixels[i];
            pixels[i] = 0xff000000u | (std::uint32_t{byteLut_[0][(p >> 16) & 0xff]} << 16) |
                        (std::uint32_t{byteLut_[1][(p >> 8) & 0xff]} << 8) | byteLut_[2][p & 0xff];
        }
        return;
    }
    // Flipping the bits of a byte equals 255 minus it, as in the byte tables; the mask leaves
    // alpha alone.
    const std::uint32_t flip = invert_ ? 0x00ffffffu : 0u;
    // Screens are mostly runs of one colour: a pixel equal to the previous one reuses its result.
    std::uint32_t lastIn = 0, lastOut = 0;
    // Without this flag a first pixel of 0 would match the initial lastIn and come out as 0, with
    // no alpha.
    bool haveLast = false;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t p = pixels[i];
        if (haveLast && p == lastIn) {
            pixels[i] = lastOut;
            continue;
        }
        const unsigned b = p & 0xff, g = (p >> 8) & 0xff, r = (p >> 16) & 0xff;
        const std::int32_t outR = lut_[0][0][r] + lut_[1][0][g] + lut_[2][0][b] + constant_[0];
        const std::int32_t outG = lut_[0][1][r] + lut_[1][1][g] + lut_[2][1][b] + constant_[1];
        const std::int32_t outB = lut_[0][2][r] + lut_[1][2][g] + lut_[2][2][b] + constant_[2];
        lastIn = p;
        lastOut = (0xff000000u | (ToByte(outR, kShift) << 16) | (ToByte(outG, kShift) << 8) | ToByte(outB, kShift)) ^
                  flip;
        haveLast = true;
        pixels[i] = lastOut;
    }
}

}  // namespace magstub
