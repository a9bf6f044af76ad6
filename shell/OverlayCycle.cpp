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
        // The game keeps its pointer slots at 0 in its menus; keep looking
        // until a stage has loaded, or the HUD would never show an input.
        if (!g_overlay.baseResolved) {
            g_overlay.baseResolved = SUCCEEDED(ResolveTelemetryBase());
        }
        if (FAILED(SampleInputs())) {
            // Every read failed: the game has gone.
            LetGoOfGame();
            return;
        }
        RenderFrame();
        Sleep(ATTACHED_PAUSE_MS);
        return;
    }

    g_overlay.gameProcess = AttachToGame();
    if (g_overlay.gameProcess == NULL) {
        Sleep(DETACHED_PAUSE_MS);
        RenderFrame();
        return;
    }
    // Sampling starts on the next pass.
    g_overlay.baseResolved = SUCCEEDED(ResolveTelemetryBase());
}
