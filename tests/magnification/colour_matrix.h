#pragma once
// Recolouring of 32-bit BGRA pixels with a 5 x 5 colour matrix as the Magnification API lays it
// out: the row vector [r g b a 1] (channels as 0..1, alpha 1 for screen pixels) times the
// matrix; output columns 0..2 are red, green and blue, clamped to 0..1.
#include <cstddef>
#include <cstdint>

namespace magstub {

class ColourMatrix {
public:
    // matrix[row][column]; invert additionally maps every output channel v to 1 - v.
    ColourMatrix(const float (&matrix)[5][5], bool invert);

    void Apply(std::uint32_t* pixels, std::size_t count) const;

private:
    // Per output channel, the contribution of each input byte value in 0..255 units, fixed point
    // with kShift fraction bits; the constant part (alpha row and offset row) is in constant_.
    static constexpr int kShift = 12;
    std::int32_t lut_[3][3][256];  // [input r/g/b][output r/g/b][value]
    std::int32_t constant_[3];
    bool invert_;
    // When no channel feeds another (every scheme but grey), each output byte depends on its own
    // input byte only: one byte table per channel.
    bool separable_;
    std::uint8_t byteLut_[3][256];
};

}  // namespace magstub
