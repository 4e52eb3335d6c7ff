/* The pictures of the synthetic cameras (synthetic_cameras.c), shared with the tests and the
 * benchmark that read them back from the screen. Plain C, no allocation: the camera library is
 * preloaded into Wine processes.
 *
 * A frame of camera k, W x H pixels, BGR, of one of two kinds. The test card:
 *   - background: kSyntheticColours[k % 8] everywhere else, so the row through the centre
 *     tells which camera is shown;
 *   - the digit k % 10 as a seven-segment figure in white, centred in the upper half;
 *   - a white square that moves one step to the right every frame, in the lower quarter;
 *   - just above the centre, the fine detail: a patch of 640 pairs of black and white lines
 *     across the frame's width (so 3 pixels wide each at 3840, 1 at 1280, and an even grey at
 *     640 wide, where a pixel holds a pair), the frame's size written above it;
 *   - just below the centre, a code band of two rows of 64 blocks: the first row the bits of
 *     the frame's code (white = 1, least significant bit first), the second row its complement,
 *     so a band read while it was being drawn is told from a whole one.
 * The page: dark ink on light paper, as a medicine box under a document camera: a heading, a
 * line under it and lines of text, all in proportion to the frame; a square of ink that moves
 * as the test card's does; and the code band.
 * The code: bits 0-39 the time the frame left the camera, microseconds of CLOCK_MONOTONIC
 * (modulo 2^40), bits 40-55 the frame number (modulo 2^16), bits 56-63 the camera index. */
#ifndef TAVLO_SYNTHETIC_PICTURE_H
#define TAVLO_SYNTHETIC_PICTURE_H

#include <stdint.h>
#include <stdio.h>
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

/* The kinds of picture. */
enum { kSyntheticTestCard = 0, kSyntheticPage = 1 };

/* The patch of fine lines: its top-left corner and size in frame pixels. */
static inline void SyntheticDetailArea(int width, int height, int* x, int* y, int* w, int* h) {
    const int b = SyntheticBlock(width);
    *w = width / 5;
    *h = height / 32;
    *x = width / 2 - *w / 2;
    *y = height / 2 - *h - b;
}

enum { kSyntheticLinePairs = 640 };

/* Brightness of column x of the patch: the share of white in the pixel, of lines that are
 * width / 640 pixels apart (black first), rounded. */
static inline int SyntheticDetailValue(int width, int x) {
    /* Positions in units of 1 / 640 pixel, one pair of lines `width` units wide. */
    const int64_t pair = width, from = (int64_t)x * kSyntheticLinePairs, to = from + kSyntheticLinePairs;
    int64_t white = 0;
    for (int64_t at = from; at < to;) {
        const int64_t pairStart = at / pair * pair, half = pairStart + pair / 2, next = pairStart + pair;
        const int64_t end = next < to ? next : to;
        if (end > half) white += end - (at > half ? at : half);
        at = end;
    }
    return (int)((white * 255 + kSyntheticLinePairs / 2) / kSyntheticLinePairs);
}

/* Rows of a 5 x 7 glyph, the top first, bit 4 the leftmost; NULL for a blank. */
static inline const uint8_t* SyntheticGlyph(char c) {
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789x.,:-";
    static const uint8_t kRows[][7] = {
        {14, 17, 17, 31, 17, 17, 17}, {30, 17, 17, 30, 17, 17, 30}, {14, 17, 16, 16, 16, 17, 14},
        {28, 18, 17, 17, 17, 18, 28}, {31, 16, 16, 30, 16, 16, 31}, {31, 16, 16, 30, 16, 16, 16},
        {14, 17, 16, 23, 17, 17, 15}, {17, 17, 17, 31, 17, 17, 17}, {14, 4, 4, 4, 4, 4, 14},
        {7, 2, 2, 2, 2, 18, 12},      {17, 18, 20, 24, 20, 18, 17}, {16, 16, 16, 16, 16, 16, 31},
        {17, 27, 21, 21, 17, 17, 17}, {17, 17, 25, 21, 19, 17, 17}, {14, 17, 17, 17, 17, 17, 14},
        {30, 17, 17, 30, 16, 16, 16}, {14, 17, 17, 17, 21, 18, 13}, {30, 17, 17, 30, 20, 18, 17},
        {15, 16, 16, 14, 1, 1, 30},   {31, 4, 4, 4, 4, 4, 4},       {17, 17, 17, 17, 17, 17, 14},
        {17, 17, 17, 17, 17, 10, 4},  {17, 17, 17, 21, 21, 21, 10}, {17, 17, 10, 4, 10, 17, 17},
        {17, 17, 10, 4, 4, 4, 4},     {31, 1, 2, 4, 8, 16, 31},     {14, 17, 19, 21, 25, 17, 14},
        {4, 12, 4, 4, 4, 4, 14},      {14, 17, 1, 2, 4, 8, 31},     {31, 2, 4, 2, 1, 17, 14},
        {2, 6, 10, 18, 31, 2, 2},     {31, 16, 30, 1, 1, 17, 14},   {6, 8, 16, 30, 17, 17, 14},
        {31, 1, 2, 4, 8, 8, 8},       {14, 17, 17, 14, 17, 17, 14}, {14, 17, 17, 15, 1, 2, 12},
        {0, 0, 17, 10, 4, 10, 17},    {0, 0, 0, 0, 0, 12, 12},      {0, 0, 0, 0, 12, 4, 8},
        {0, 12, 12, 0, 12, 12, 0},    {0, 0, 0, 31, 0, 0, 0},
    };
    for (int i = 0; kChars[i]; ++i)
        if (kChars[i] == c) return kRows[i];
    return NULL;
}

/* Width of `text` written at `scale`: 6 glyph pixels a character, the last one's gap left out. */
static inline int SyntheticTextWidth(const char* text, int scale) {
    const int n = (int)strlen(text);
    return n > 0 ? (6 * n - 1) * scale : 0;
}

/* Writes `text` with its top-left corner at (x, y), each glyph pixel a square of `scale`, in
 * `ink`; what falls outside the frame is left out. */
static inline void SyntheticText(uint8_t* p, int width, int height, int stride, int x, int y, int scale,
                                 const char* text, const uint8_t ink[3]) {
    for (int i = 0; text[i]; ++i) {
        const uint8_t* rows = SyntheticGlyph(text[i]);
        for (int r = 0; rows && r < 7; ++r)
            for (int c = 0; c < 5; ++c) {
                if (!(rows[r] & (16 >> c))) continue;
                const int px = x + (6 * i + c) * scale, py = y + r * scale;
                if (px < 0 || py < 0 || px + scale > width || py + scale > height) continue;
                SyntheticFill(p, stride, px, py, scale, scale, ink);
            }
    }
}

/* The page's layout: its text scale, the heading's top-left corner and the line under it. */
struct SyntheticPageLayout {
    int body, heading;     /* glyph pixel sizes */
    int left, top;         /* the heading */
    int lineY, lineHeight; /* the line under the heading, as wide as the heading */
    int headingWidth;
};

static const char kSyntheticHeading[] = "TAKE ONE TABLET";
static const char* const kSyntheticBody[] = {
    "TWICE A DAY WITH WATER.", "DO NOT TAKE MORE THAN 4", "TABLETS IN 24 HOURS.", "KEEP OUT OF REACH OF", "CHILDREN.",
    "STORE BELOW 25 C.",
};

static inline struct SyntheticPageLayout SyntheticPageLayoutOf(int width, int height) {
    struct SyntheticPageLayout l;
    l.body = height / 200 > 0 ? height / 200 : 1;
    l.heading = height / 96 > 0 ? height / 96 : 1;
    l.headingWidth = SyntheticTextWidth(kSyntheticHeading, l.heading);
    /* Heading, line and six lines of text end at the middle of the frame. */
    const int block = 10 * l.heading + 60 * l.body;
    l.top = height / 2 - block > 0 ? height / 2 - block : 0;
    l.left = width / 2 - l.headingWidth / 2;
    l.lineY = l.top + 8 * l.heading;
    l.lineHeight = l.heading;
    return l;
}

/* A point of ink (on the line under the heading) and one of paper, in frame pixels. */
static inline void SyntheticPageInk(int width, int height, int* x, int* y) {
    const struct SyntheticPageLayout l = SyntheticPageLayoutOf(width, height);
    *x = l.left + l.headingWidth / 2;
    *y = l.lineY + l.lineHeight / 2;
}

static inline void SyntheticPagePaper(int width, int height, int* x, int* y) {
    *x = width / 20;
    *y = height / 20;
}

static const uint8_t kSyntheticInk[3] = {70, 45, 35};

/* A square of `colour` that moves one step to the right every frame, in the lower quarter. */
static inline void SyntheticMovingSquare(uint8_t* p, int width, int height, int stride, unsigned frame,
                                         const uint8_t colour[3]) {
    const int side = height / 8;
    if (side > 0 && width > side) {
        const int x = (int)((frame * (unsigned)(side / 4 + 1)) % (unsigned)(width - side));
        SyntheticFill(p, stride, x, height * 3 / 4 - side / 2, side, side, colour);
    }
}

/* The paper's colour in column x: a little darker to the right, as under a lamp at the left. */
static inline void SyntheticPaper(int width, int x, uint8_t bgr[3]) {
    const int shade = 30 * x / (width > 1 ? width : 1);
    bgr[0] = (uint8_t)(226 - shade);
    bgr[1] = (uint8_t)(234 - shade);
    bgr[2] = (uint8_t)(240 - shade);
}

static inline void SyntheticDrawPage(uint8_t* p, int width, int height, int stride, unsigned frame) {
    for (int x = 0; x < width; ++x) SyntheticPaper(width, x, p + (size_t)x * 3);
    for (int y = 1; y < height; ++y) memcpy(p + (size_t)y * stride, p, (size_t)width * 3);
    const struct SyntheticPageLayout l = SyntheticPageLayoutOf(width, height);
    SyntheticText(p, width, height, stride, l.left, l.top, l.heading, kSyntheticHeading, kSyntheticInk);
    if (l.headingWidth > 0 && l.left >= 0 && l.left + l.headingWidth <= width && l.lineY + l.lineHeight <= height)
        SyntheticFill(p, stride, l.left, l.lineY, l.headingWidth, l.lineHeight, kSyntheticInk);
    const int bodyLeft = width / 2 - SyntheticTextWidth(kSyntheticBody[1], l.body) / 2;
    for (int i = 0; i < 6; ++i)
        SyntheticText(p, width, height, stride, bodyLeft, l.top + 10 * l.heading + i * 10 * l.body, l.body,
                      kSyntheticBody[i], kSyntheticInk);
    SyntheticMovingSquare(p, width, height, stride, frame, kSyntheticInk);
}

static inline void SyntheticDrawTestCard(uint8_t* p, int width, int height, int stride, unsigned camera,
                                         unsigned frame) {
    static const uint8_t white[3] = {255, 255, 255};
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
    SyntheticMovingSquare(p, width, height, stride, frame, white);

    int x0 = 0, y0 = 0, w = 0, h = 0;
    SyntheticDetailArea(width, height, &x0, &y0, &w, &h);
    if (w <= 0 || h <= 0 || y0 < 0) return;
    uint8_t* first = p + (size_t)y0 * stride + (size_t)x0 * 3;
    for (int x = 0; x < w; ++x) memset(first + 3 * x, SyntheticDetailValue(width, x0 + x), 3);
    for (int y = 1; y < h; ++y) memcpy(first + (size_t)y * stride, first, (size_t)w * 3);
    /* The frame's size above the patch, in white, as large as the frame is tall. */
    char size[32];
    snprintf(size, sizeof size, "%dx%d", width, height);
    const int scale = height / 360 > 0 ? height / 360 : 1;
    SyntheticText(p, width, height, stride, x0, y0 - 9 * scale, scale, size, white);
}

/* Draws frame `frame` of camera `camera` into `p` (W x H, BGR, rows `stride` bytes apart), a
 * picture of `kind`. */
static inline void SyntheticDraw(uint8_t* p, int width, int height, int stride, unsigned camera, unsigned frame,
                                 uint64_t micros, int kind) {
    static const uint8_t white[3] = {255, 255, 255}, black[3] = {0, 0, 0};
    if (kind == kSyntheticPage)
        SyntheticDrawPage(p, width, height, stride, frame);
    else
        SyntheticDrawTestCard(p, width, height, stride, camera, frame);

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
