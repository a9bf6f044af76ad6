// The HUD window's procedure: top-most from its creation, never activated by
// a click, and the end of the program when it is destroyed.

#include "shell/OverlayWindow.h"

#include "shell/OverlayCycle.h"

namespace {

// Top-most in place and at its size, and without taking the activation (and
// so the keyboard) from the game.
const UINT TOPMOST_FLAGS = SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE;
// A click on the HUD leaves the game active; the click itself still arrives,
// so the close button works as ever.
const LRESULT CLICK_ACTIVATION = MA_NOACTIVATE;

} // namespace

LRESULT CALLBACK OverlayWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, TOPMOST_FLAGS);
        break;
    case WM_MOUSEACTIVATE:
        return CLICK_ACTIVATION;
    case WM_DESTROY:
        if (g_overlay.gameProcess != NULL) {
            LetGoOfGame();
        }
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}
