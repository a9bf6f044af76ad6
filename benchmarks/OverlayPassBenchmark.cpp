// One overlay pass over the host platform, attached to a game with a
// stage loaded and detached with no game. On the host a pass includes the
// host platform's own work: its call log and its software rasteriser, which fills
// every pixel of the frame; Sleep only moves the host platform's clock. So these
// figures are the cost of the program's logic plus the host platform's drawing,
// not of a real Direct3D frame.

#include "hud/Renderer.h"
#include "shell/OverlayCycle.h"
#include "hostplatform/CallLog.h"
#include "hostplatform/Graphics.h"
#include "hostplatform/World.h"

#include "GameScript.h"
#include "TestWindow.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace {

const DWORD STAGE_SLOT = 0x01230000;
// Logged calls are dropped this often, so the log stays small over millions
// of passes without its clearing weighing on every pass.
const int PASSES_PER_LOG_CLEAR = 64;

// A fresh world with a 340x200 HUD-sized window and graphics on it.
void StartWorld() {
    ReleaseGraphics();
    hostplatform::ResetWorld();
    g_overlay = OverlayState{};
    if (FAILED(CreateGraphics(CreateTestWindow("Pass benchmark")))) {
        std::fprintf(stderr, "no graphics on the host platform\n");
        std::abort();
    }
}

void RunPasses(benchmark::State& state) {
    int sinceClear = 0;
    for (auto _ : state) {
        RunOverlayPass();
        if (++sinceClear == PASSES_PER_LOG_CLEAR) {
            state.PauseTiming();
            hostplatform::ClearCallLog();
            sinceClear = 0;
            state.ResumeTiming();
        }
    }
    state.counters["frames"] = hostplatform::PresentedFrameCount();
}

void BM_AttachedPass(benchmark::State& state) {
    StartWorld();
    const DWORD processId = game::Start(STAGE_SLOT);
    game::SetInputs(processId, STAGE_SLOT, game::ROAD_INPUTS);
    // The first pass attaches; every later one samples and draws.
    RunOverlayPass();
    if (g_overlay.gameProcess == NULL) {
        state.SkipWithError("did not attach to the game");
        return;
    }
    RunPasses(state);
    if (g_overlay.gameProcess == NULL || !(g_overlay.currentSample == game::ROAD_SAMPLE)) {
        state.SkipWithError("did not keep sampling the game's inputs");
    }
    ReleaseGraphics();
}

void BM_DetachedPass(benchmark::State& state) {
    StartWorld();
    RunPasses(state);
    ReleaseGraphics();
}

BENCHMARK(BM_AttachedPass)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_DetachedPass)->Unit(benchmark::kNanosecond);

} // namespace

BENCHMARK_MAIN();
