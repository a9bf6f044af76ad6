#pragma once

#include <windows.h>

// Creates the Direct3D device on `window` with one D3DX line per HUD segment,
// the HUD font and the sprite its texts go through. E_FAIL at the first
// failure; what was created before it stays for ReleaseGraphics.
HRESULT CreateGraphics(HWND window);

// Draws and presents one HUD frame from the current sample.
void RenderFrame();

// Releases every graphics object that exists, once.
void ReleaseGraphics();

struct IDirect3DDevice9;

// The device CreateGraphics made, or NULL. The program never needs it; tests
// read back what a frame drew through it, as Direct3D's own visual tests do.
IDirect3DDevice9* GraphicsDevice();
