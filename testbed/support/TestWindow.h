#pragma once

// A HUD-sized window of a class of its own, for the tests and benchmarks that
// draw on a device of their own, in either build.

#include <windows.h>

const int TEST_WINDOW_WIDTH = 340;
const int TEST_WINDOW_HEIGHT = 200;

// Registers `className` with `procedure` and makes a 340x200 window of it,
// titled with the class's name. NULL if either step fails.
inline HWND CreateTestWindow(const char* className, WNDPROC procedure = DefWindowProcA,
                             DWORD style = WS_OVERLAPPEDWINDOW) {
    WNDCLASSEXA windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = GetModuleHandleA(NULL);
    windowClass.lpszClassName = className;
    if (RegisterClassExA(&windowClass) == 0) {
        return NULL;
    }
    return CreateWindowExA(0, className, className, style, CW_USEDEFAULT, CW_USEDEFAULT,
                           TEST_WINDOW_WIDTH, TEST_WINDOW_HEIGHT, NULL, NULL,
                           GetModuleHandleA(NULL), NULL);
}
