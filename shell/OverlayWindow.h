#pragma once

#include <windows.h>

#define HUD_WINDOW_CLASS "Tavrel HUD"
#define HUD_WINDOW_TITLE "Tavrel HUD made from D3D Tutorial 03: Matrices"

// Keeps the HUD above other windows, keeps clicks from activating it, and
// releases the graphics and ends the program when it is destroyed.
LRESULT CALLBACK OverlayWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
