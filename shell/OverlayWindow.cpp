// The HUD window's procedure: top-most from its creation, and the end of the
// program when it is destroyed.

#include "shell/OverlayWindow.h"

#include "shell/OverlayCycle.h"

LRESULT CALLBACK OverlayWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        break;
    case WM_DESTROY:
        if (g_overlay.gameProcess != NULL) {
            LetGoOfGame();
        }
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}
