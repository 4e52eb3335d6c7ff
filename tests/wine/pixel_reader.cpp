// Reads pixels of windows for a test program, in a process of its own. One request per line on
// standard input, "HWND X Y" (the window handle as a number, client coordinates); one answer
// per line on standard output, the COLORREF as a number (CLR_INVALID when the window has no
// device context). Ends when its input ends, so it goes with the test program that started it.
#include <windows.h>

#include <cstdio>

int main() {
    unsigned long long window = 0;
    int x = 0;
    int y = 0;
    while (std::scanf("%llu %d %d", &window, &x, &y) == 3) {
        const HWND hwnd = reinterpret_cast<HWND>(static_cast<UINT_PTR>(window));
        COLORREF colour = CLR_INVALID;
        if (const HDC dc = GetDC(hwnd)) {
            colour = GetPixel(dc, x, y);
            ReleaseDC(hwnd, dc);
        }
        std::printf("%lu\n", static_cast<unsigned long>(colour));
        std::fflush(stdout);
    }
    return 0;
}
