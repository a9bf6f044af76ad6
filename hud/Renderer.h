#pragma once

#include <windows.h>

// Creates the Direct3D device on `window` with one D3DX line per HUD segment
// and the HUD font. E_FAIL at the first failure; what was created before it
// stays for ReleaseGraphics.
HRESULT CreateGraphics(HWND window);

// Draws and presents one HUD frame from the current sample.
void RenderFrame();

// Releases every graphics object that exists, once.
void ReleaseGraphics();
