// The program's entry: the HUD window's class and window, the graphics on
// it, and the message pump that hands every idle moment to the overlay.

#include <windows.h>

#include "hud/Renderer.h"
#include "shell/OverlayCycle.h"
#include "shell/OverlayWindow.h"

namespace {

// Outer size, frame and caption included, in pixels at any DPI: the manifest
// leaves the program DPI-unaware so that Windows scales it. DXVK's d3d9.dll
// marks the process DPI-aware as it loads (its d3d9.dpiAware option); under
// Wine, which scales neither kind, the window is this size on both.
const int HUD_WINDOW_WIDTH = 340;
const int HUD_WINDOW_HEIGHT = 200;

void RegisterHudClass(HINSTANCE instance) {
    WNDCLASSEXA windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_CLASSDC;
    windowClass.lpfnWndProc = OverlayWndProc;
    windowClass.hInstance = instance;
    // No background brush: only the renderer's frames paint the client area.
    windowClass.lpszClassName = HUD_WINDOW_CLASS;
    RegisterClassExA(&windowClass);
}

// While a game loads and the machine is at its busiest, the device may be out
// of reach for a moment. The graphics are then tried again this many times in
// all, this far apart, the window up, before the HUD gives up.
const int GRAPHICS_TRIES = 8;
const DWORD GRAPHICS_RETRY_PAUSE_MS = 500;

// Makes the graphics on `window` and shows it after the first try, made or
// not. A failed try leaves nothing behind; the window takes its messages
// between tries, and closing it ends them. True once the graphics are made.
bool ShowWithGraphics(HWND window) {
    for (int tries = 1;; ++tries) {
        const bool made = SUCCEEDED(CreateGraphics(window));
        if (tries == 1) {
            ShowWindow(window, SW_SHOWDEFAULT);
            UpdateWindow(window);
        }
        if (made) {
            return true;
        }
        ReleaseGraphics();
        if (tries == GRAPHICS_TRIES) {
            return false;
        }
        Sleep(GRAPHICS_RETRY_PAUSE_MS);
        MSG message;
        while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
            if (message.message == WM_QUIT) {
                return false;
            }
        }
    }
}

// Hands every idle moment to the overlay; window messages always go first.
void RunMessagePump(MSG* message) {
    while (message->message != WM_QUIT) {
        if (PeekMessageA(message, NULL, 0, 0, PM_REMOVE)) {
            TranslateMessage(message);
            DispatchMessageA(message);
        } else {
            RunOverlayPass();
        }
    }
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    HINSTANCE instance = GetModuleHandleA(NULL);
    RegisterHudClass(instance);
    HWND window = CreateWindowExA(0, HUD_WINDOW_CLASS, HUD_WINDOW_TITLE, WS_OVERLAPPEDWINDOW,
                                  CW_USEDEFAULT, CW_USEDEFAULT, HUD_WINDOW_WIDTH, HUD_WINDOW_HEIGHT,
                                  NULL, NULL, instance, NULL);

    MSG message = {};
    if (ShowWithGraphics(window)) {
        RunMessagePump(&message);
    }

    // When the graphics could not be made, the window goes with the process
    // (unless closed while they were tried), and so the class stays registered.
    ReleaseGraphics();
    UnregisterClassA(HUD_WINDOW_CLASS, instance);
    return static_cast<int>(message.wParam);
}
