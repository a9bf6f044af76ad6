// The program's entry: the HUD window's class and window, the graphics on
// it, and the message pump that hands every idle moment to the overlay.

#include <windows.h>

#include "hud/Renderer.h"
#include "shell/OverlayCycle.h"
#include "shell/OverlayWindow.h"

#include <algorithm>

namespace {

// Outer size, frame and caption included, as the window is made: the
// manifest leaves the program DPI-unaware so that Windows scales it. DXVK's
// d3d9.dll marks the process DPI-aware as it loads (its d3d9.dpiAware
// option). The picture is laid out for the client area this size leaves at
// 96 DPI; where a larger frame leaves less, the window grows (see
// GrowForLargerFrame).
const int HUD_WINDOW_WIDTH = 340;
const int HUD_WINDOW_HEIGHT = 200;
const UINT STANDARD_DPI = 96;
// An overlapped window of a fixed size: no sizing border, no maximise box.
// The device keeps its back buffer's size, so a larger window would only
// stretch the HUD over the game; and a compositor that shows one window at
// a time (gamescope) stretches every window to the whole screen unless the
// window says its size is fixed, which Wine says of a window without a
// sizing border alone.
const DWORD HUD_WINDOW_STYLE = WS_OVERLAPPEDWINDOW & ~(WS_THICKFRAME | WS_MAXIMIZEBOX);
// An overlay of the driver's controls must never take the driver's
// controls: the window takes no activation, so neither a click nor the
// system makes it the foreground, and Wine tells the X window manager it
// takes no input focus. Such a window would leave the taskbar, where a
// player looks for it to close it, unless it asks to stay.
const DWORD HUD_WINDOW_EX_STYLE = WS_EX_NOACTIVATE | WS_EX_APPWINDOW;
// Shown without taking the activation from the game beside it. The style
// does not stop an activating show command; this does.
const int HUD_SHOW_COMMAND = SW_SHOWNOACTIVATE;

// USER32's frame for a given DPI, there from Windows 10 (1607) on and in
// Wine; found by name, so that Windows 7 and 8 still start the program.
typedef BOOL(WINAPI* AdjustWindowRectExForDpiFunction)(LPRECT rect, DWORD style, BOOL menu,
                                                       DWORD exStyle, UINT dpi);
const char USER32_MODULE[] = "user32.dll";
const char ADJUST_FOR_DPI[] = "AdjustWindowRectExForDpi";
// A new size alone: in place, in the top-most place WM_CREATE gave it, and
// without taking the activation from the game.
const UINT GROW_FLAGS = SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE;

// A system that does not scale the window for its DPI (Wine 8 above 96 DPI,
// any system with the process marked DPI-aware) draws a larger caption
// inside the same outer size, and the picture's bottom rows would be cut.
// Where the client area is smaller than the frame of 96 DPI leaves, the
// window grows by the difference; at 96 DPI, and where the system scales
// the window whole, it keeps its size. Before the device is made, so that
// the back buffer takes the whole client area.
void GrowForLargerFrame(HWND window) {
    const FARPROC found = GetProcAddress(GetModuleHandleA(USER32_MODULE), ADJUST_FOR_DPI);
    if (found == NULL) {
        return; // Windows before 10: the window keeps its size, as ever.
    }
    // Through the one function type that converts to any other.
    const AdjustWindowRectExForDpiFunction adjustForDpi =
        reinterpret_cast<AdjustWindowRectExForDpiFunction>(reinterpret_cast<void (*)()>(found));
    RECT standardFrame = {};
    RECT client = {};
    if (!adjustForDpi(&standardFrame, HUD_WINDOW_STYLE, FALSE, HUD_WINDOW_EX_STYLE, STANDARD_DPI) ||
        !GetClientRect(window, &client)) {
        return;
    }
    const int missingWidth =
        HUD_WINDOW_WIDTH - (standardFrame.right - standardFrame.left) - client.right;
    const int missingHeight =
        HUD_WINDOW_HEIGHT - (standardFrame.bottom - standardFrame.top) - client.bottom;
    if (missingWidth <= 0 && missingHeight <= 0) {
        return;
    }
    SetWindowPos(window, NULL, 0, 0, HUD_WINDOW_WIDTH + std::max(missingWidth, 0),
                 HUD_WINDOW_HEIGHT + std::max(missingHeight, 0), GROW_FLAGS);
}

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
    HWND window = CreateWindowExA(HUD_WINDOW_EX_STYLE, HUD_WINDOW_CLASS, HUD_WINDOW_TITLE,
                                  HUD_WINDOW_STYLE, CW_USEDEFAULT, CW_USEDEFAULT, HUD_WINDOW_WIDTH,
                                  HUD_WINDOW_HEIGHT, NULL, NULL, instance, NULL);
    GrowForLargerFrame(window);

    MSG message = {};
    if (SUCCEEDED(CreateGraphics(window))) {
        ShowWindow(window, HUD_SHOW_COMMAND);
        // Paints at once; it activates nothing.
        UpdateWindow(window);
        RunMessagePump(&message);
    }

    // The window's destruction has released the graphics already. On a
    // start-up failure the window was never shown; this releases what was
    // made of the graphics, the window goes with the process, and so the
    // class stays registered.
    ReleaseGraphics();
    UnregisterClassA(HUD_WINDOW_CLASS, instance);
    return static_cast<int>(message.wParam);
}
