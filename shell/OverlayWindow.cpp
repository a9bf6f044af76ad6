// The HUD window's procedure: top-most from its creation, never activated by
// a click, and the end of the graphics and of the program when it is
// destroyed.

#include "shell/OverlayWindow.h"

#include "hud/Renderer.h"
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
        // The graphics go while the window is still there: ending the device
        // finishes the frames still queued for the window, which Wine's
        // Direct3D does on a thread of its own, and once the window is gone
        // Wine 10 ends the process with status 1 at a window it scales for
        // the DPI.
        ReleaseGraphics();
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}
