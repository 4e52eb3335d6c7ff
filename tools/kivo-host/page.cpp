/*
 * Shows one window of coloured boxes and text, repainted from constants alone. The handle lives in
 * a static inside Open, so the first successful call registers the class and creates the window,
 * and later calls move that window. The thread that created it owns it, so later repaints need
 * that thread to dispatch messages.
 */
#include "tools/kivo-host/page.h"

#include <stdexcept>

namespace page {

namespace {

// Four coloured boxes above one line of text in each of four sizes.
LRESULT CALLBACK pageProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_PAINT) return DefWindowProcW(hwnd, message, wParam, lParam);
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT client;
    GetClientRect(hwnd, &client);
    FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    const COLORREF colours[] = {RGB(220, 30, 30), RGB(30, 160, 30), RGB(30, 60, 220), RGB(240, 200, 0)};
    for (int i = 0; i < 4; ++i) {
        HBRUSH brush = CreateSolidBrush(colours[i]);
        // The boxes are 100 pixels wide and 20 apart: i = 2 spans x from 260 to 360.
        RECT box{20 + i * 120, 20, 120 + i * 120, 120};
        FillRect(dc, &box, brush);
        DeleteObject(brush);
    }
    SetBkMode(dc, TRANSPARENT);
    int y = 140;
    for (int size : {48, 32, 20, 14}) {
        HFONT font = CreateFontW(size, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, 0, 0, 0, 0, L"Tahoma");
        HGDIOBJ old = SelectObject(dc, font);
        const wchar_t* text = L"The quick brown fox jumps over the lazy dog 0123456789";
        TextOutW(dc, 20, y, text, lstrlenW(text));
        // A font must not be deleted while it is selected into a device context, so the old one
        // goes back first.
        SelectObject(dc, old);
        DeleteObject(font);
        // The tops of the lines fall at 140, 204, 252 and 288.
        y += size + 16;
    }
    EndPaint(hwnd, &ps);
    return 0;
}

}  // namespace

void Open(LONG x, LONG y, LONG w, LONG h) {
    static HWND page = nullptr;
    if (page != nullptr) {
        SetWindowPos(page, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
        return;
    }
    static bool registered = false;
    if (!registered) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = pageProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.lpszClassName = L"KivoHostPage";
        RegisterClassW(&wc);
        registered = true;
    }
    page = CreateWindowExW(0, L"KivoHostPage", L"Sample page", WS_OVERLAPPEDWINDOW, x, y, w, h, nullptr, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
    if (page == nullptr) throw std::runtime_error("cannot open the sample page");
    ShowWindow(page, SW_SHOWNOACTIVATE);
    // Paints at once instead of waiting for the thread to dispatch messages.
    UpdateWindow(page);
}

}  // namespace page
