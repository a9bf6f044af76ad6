// The overlay cycle: one pass per idle moment of the message pump, which
// attaches to the game, samples it, draws a frame and lets go when it goes.

#include "shell/OverlayCycle.h"

#include "gamelink/GameProcess.h"
#include "hud/Renderer.h"

OverlayState g_overlay;

namespace {

const DWORD ATTACHED_PAUSE_MS = 20;
const DWORD DETACHED_PAUSE_MS = 100;

} // namespace

void LetGoOfGame() {
    CloseHandle(g_overlay.gameProcess);
    g_overlay.gameProcess = NULL;
}

void RunOverlayPass() {
    if (g_overlay.gameProcess != NULL) {
        // The game's slots hold 0 in its menus and point at a new block for
        // each stage, so the base is taken from them afresh every pass.
        ResolveTelemetryBase();
        if (SUCCEEDED(SampleInputs())) {
            RenderFrame();
            Sleep(ATTACHED_PAUSE_MS);
            return;
        }
        // Every read failed: the game has gone, or never let itself be read.
        // Pause and draw as a pass that finds no game does, or a window that
        // outlives its readable memory would make the passes spin.
        LetGoOfGame();
        Sleep(DETACHED_PAUSE_MS);
        RenderFrame();
        return;
    }

    g_overlay.gameProcess = AttachToGame();
    if (g_overlay.gameProcess == NULL) {
        Sleep(DETACHED_PAUSE_MS);
        RenderFrame();
        return;
    }
    // Sampling starts on the next pass.
    ResolveTelemetryBase();
}
