#pragma once

#include <windows.h>

#include "common/InputSample.h"

// What the game link, the renderer and the window procedure share for the
// life of the process.
struct OverlayState {
    HANDLE gameProcess;  // the opened game, or NULL while detached
    DWORD telemetryBase; // the input block in the game; 0 while neither slot holds one
    InputSample currentSample;
};

extern OverlayState g_overlay;

// Closes the held game process and forgets it. Only while one is held.
void LetGoOfGame();

// One step of the overlay: attach to the game, or sample it and draw. Called
// by the message pump whenever the queue is empty; it is the only place that
// sleeps, and its two sleeps pace the program.
void RunOverlayPass();
