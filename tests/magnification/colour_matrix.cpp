#include "colour_matrix.h"

namespace magstub {

namespace {
inline std::uint32_t ToByte(float v) {
  if (!(v > 0.0f)) return 0;  // also NaN
  if (v >= 255.0f) return 255;
  return static_cast<std::uint32_t>(v);
}
}  // namespace

ColourMatrix::ColourMatrix(const float (&matrix)[5][5], bool invert) : invert_(invert) {
  for (int in = 0; in < 3; ++in)
    for (int out = 0; out < 3; ++out)
      for (int v = 0; v < 256; ++v) lut_[in][out][v] = matrix[in][out] * static_cast<float>(v);
  for (int out = 0; out < 3; ++out)
    constant_[out] = (matrix[3][out] + matrix[4][out]) * 255.0f + 0.5f;  // + 0.5: round below
  separable_ = true;
  for (int in = 0; in < 3; ++in)
    for (int out = 0; out < 3; ++out)
      if (in != out && matrix[in][out] != 0.0f) separable_ = false;
  if (separable_) {
    for (int c = 0; c < 3; ++c)
      for (int v = 0; v < 256; ++v) {
        const std::uint32_t b = ToByte(lut_[c][c][v] + constant_[c]);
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
  const std::uint32_t flip = invert_ ? 0x00ffffffu : 0u;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t p = pixels[i];
    const unsigned b = p & 0xff, g = (p >> 8) & 0xff, r = (p >> 16) & 0xff;
    const float outR = lut_[0][0][r] + lut_[1][0][g] + lut_[2][0][b] + constant_[0];
    const float outG = lut_[0][1][r] + lut_[1][1][g] + lut_[2][1][b] + constant_[1];
    const float outB = lut_[0][2][r] + lut_[1][2][g] + lut_[2][2][b] + constant_[2];
    pixels[i] = (0xff000000u | (ToByte(outR) << 16) | (ToByte(outG) << 8) | ToByte(outB)) ^ flip;
  }
}

}  // namespace magstub
