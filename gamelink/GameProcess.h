#pragma once

#include <windows.h>

// The rally game's main window, as FindWindowA matches it: both must agree.
#define GAME_WINDOW_CLASS "D3D Window"
#define GAME_WINDOW_TITLE "Pellmire Rally - DirectX9"

// Finds the game's window and opens its process for reading; NULL when the
// game is not running or refuses us.
HANDLE AttachToGame();

// Reads the game's pointer slots into the telemetry base. E_FAIL, and a base
// of 0, while both are 0, which they are while no stage is loaded.
HRESULT ResolveTelemetryBase();

// Reads the divisor and, while there is a base, the five inputs into the
// current sample. E_FAIL when no game is held (sample untouched) or when
// every read failed.
HRESULT SampleInputs();
