/* The pictures of the synthetic cameras (synthetic_cameras.c), shared with the tests and the
 * benchmark that read them back from the screen. Plain C, no allocation: the camera library is
 * preloaded into Wine processes.
 *
 * A frame of camera k, W x H pixels, BGR:
 *   - background: kSyntheticColours[k % 8] everywhere else, so the row through the centre
 *     tells which camera is shown;
 *   - the digit k % 10 as a seven-segment figure in white, centred in the upper half;
 *   - a white square that moves one step to the right every frame, in the lower quarter;
 *   - just below the centre, a code band of two rows of 64 blocks: the first row the bits of
 *     the frame's code (white = 1, least significant bit first), the second row its complement,
 *     so a band read while it was being drawn is told from a whole one.
 * The code: bits 0-39 the time the frame left the camera, microseconds of CLOCK_MONOTONIC
 * (modulo 2^40), bits 40-55 the frame number (modulo 2^16), bits 56-63 the camera index. */
#ifndef TAVLO_SYNTHETIC_PICTURE_H
#define TAVLO_SYNTHETIC_PICTURE_H

#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Background of camera k in BGR order. */
static const uint8_t kSyntheticColours[8][3] = {
    {190, 80, 20},  /* 0: blue   */
    {20, 80, 190},  /* 1: red    */
    {40, 150, 40},  /* 2: green  */
    {150, 40, 150}, /* 3: purple */
    {20, 150, 190}, /* 4: orange */
    {150, 150, 20}, /* 5: teal   */
    {90, 90, 90},   /* 6: grey   */
    {40, 190, 190}, /* 7: yellow */
};

enum { kSyntheticCodeBits = 64 };

/* Side of one block of the code band: 8 pixels, less for narrow frames (0: no band). */
static inline int SyntheticBlock(int width) {
    const int b = width / (kSyntheticCodeBits + 16);
    return b > 8 ? 8 : b;
}

/* Top-left corner of the code band in frame pixels. */
static inline void SyntheticBandOrigin(int width, int height, int* x, int* y) {
    const int b = SyntheticBlock(width);
    *x = width / 2 - b * kSyntheticCodeBits / 2;
    *y = height / 2 + 2 * b;
}

static inline uint64_t SyntheticCode(uint64_t micros, unsigned frame, unsigned camera) {
    return (micros & ((1ull << 40) - 1)) | ((uint64_t)(frame & 0xffff) << 40) | ((uint64_t)(camera & 0xff) << 56);
}

static inline void SyntheticFill(uint8_t* p, int stride, int x0, int y0, int w, int h, const uint8_t bgr[3]) {
    for (int y = y0; y < y0 + h; ++y) {
        uint8_t* row = p + (size_t)y * stride + (size_t)x0 * 3;
        for (int x = 0; x < w; ++x) memcpy(row + 3 * x, bgr, 3);
    }
}

/* Draws frame `frame` of camera `camera` into `p` (W x H, BGR, rows `stride` bytes apart). */
static inline void SyntheticDraw(uint8_t* p, int width, int height, int stride, unsigned camera, unsigned frame,
                                 uint64_t micros) {
    static const uint8_t white[3] = {255, 255, 255}, black[3] = {0, 0, 0};
    const uint8_t* bg = kSyntheticColours[camera % 8];
    SyntheticFill(p, stride, 0, 0, width, 1, bg);
    for (int y = 1; y < height; ++y) memcpy(p + (size_t)y * stride, p, (size_t)width * 3);

    /* Seven segments: a, b, c, d, e, f, g as in the usual figure. */
    static const uint8_t segments[10] = {0x3f, 0x06, 0x5b, 0x4f, 0x66, 0x6d, 0x7d, 0x07, 0x7f, 0x6f};
    const int dh = height / 4, dw = dh / 2, t = dh / 10 > 0 ? dh / 10 : 1;
    const int dx = width / 2 - dw / 2, dy = height / 8;
    if (dw > 3 * t && dx >= 0) {
        const int half = dh / 2;
        const int rects[7][4] = {
            {dx, dy, dw, t},                        /* a */
            {dx + dw - t, dy, t, half},             /* b */
            {dx + dw - t, dy + half, t, dh - half}, /* c */
            {dx, dy + dh - t, dw, t},               /* d */
            {dx, dy + half, t, dh - half},          /* e */
            {dx, dy, t, half},                      /* f */
            {dx, dy + half - t / 2, dw, t},         /* g */
        };
        for (int s = 0; s < 7; ++s)
            if (segments[camera % 10] & (1 << s))
                SyntheticFill(p, stride, rects[s][0], rects[s][1], rects[s][2], rects[s][3], white);
    }

    const int side = height / 8;
    if (side > 0 && width > side) {
        const int x = (int)((frame * (unsigned)(side / 4 + 1)) % (unsigned)(width - side));
        SyntheticFill(p, stride, x, height * 3 / 4 - side / 2, side, side, white);
    }

    const int b = SyntheticBlock(width);
    int bx = 0, by = 0;
    SyntheticBandOrigin(width, height, &bx, &by);
    if (b > 0 && by + 2 * b <= height) {
        const uint64_t code = SyntheticCode(micros, frame, camera);
        for (int i = 0; i < kSyntheticCodeBits; ++i) {
            const int bit = (int)((code >> i) & 1);
            SyntheticFill(p, stride, bx + i * b, by, b, b, bit ? white : black);
            SyntheticFill(p, stride, bx + i * b, by + b, b, b, bit ? black : white);
        }
    }
}

/* Reads the code band back from a picture shown at one picture pixel per screen pixel: `at(x, y)`
 * gives the brightness (0-255) of the frame pixel (x, y). Returns 0 when the band is not whole. */
static inline int SyntheticReadCode(int width, int height, int (*at)(void* context, int x, int y), void* context,
                                    uint64_t* code) {
    const int b = SyntheticBlock(width);
    if (b <= 0) return 0;
    int bx = 0, by = 0;
    SyntheticBandOrigin(width, height, &bx, &by);
    uint64_t value = 0;
    for (int i = 0; i < kSyntheticCodeBits; ++i) {
        const int cx = bx + i * b + b / 2;
        const int first = at(context, cx, by + b / 2) > 127, second = at(context, cx, by + b + b / 2) > 127;
        if (first == second) return 0;
        value |= (uint64_t)first << i;
    }
    *code = value;
    return 1;
}

#ifdef __cplusplus
}
#endif

#endif
