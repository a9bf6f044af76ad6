// The overlay cycle over doubles of the game link and the renderer: each
// double records its call in the host platform's call log and answers from a
// script, so a test reads as the sequence of calls and sleeps it expects.

#include "shell/OverlayCycle.h"

#include "GameScript.h"
#include "gamelink/GameProcess.h"
#include "hud/Renderer.h"
#include "hostplatform/CallLog.h"

#include <gtest/gtest.h>

#include <deque>
#include <ostream>
#include <string>
#include <vector>

namespace {

std::deque<HANDLE> g_attachResults;   // NULL once empty
std::deque<HRESULT> g_resolveResults; // S_OK once empty
std::deque<HRESULT> g_sampleResults;  // S_OK once empty
std::vector<InputSample> g_drawnSamples;

template <typename T> T Next(std::deque<T>& script, T otherwise) {
    if (script.empty()) {
        return otherwise;
    }
    const T next = script.front();
    script.pop_front();
    return next;
}

HANDLE const GAME = reinterpret_cast<HANDLE>(0x4A4);
const InputSample ZEROS = {0, 0, 0, 0, 0};
const InputSample SAMPLED = {-37, 82, 0, 0, 100};
// A failed SampleInputs still assigns every field.
const InputSample LEFT_BY_FAILURE = {0, 0, 0, 7, 0};

// Only the calls the cycle makes, with the sleeps' lengths.
std::vector<std::string> CycleCalls() {
    std::vector<std::string> calls;
    for (const std::string& call :
         hostplatform::CallsNamed({"AttachToGame", "ResolveTelemetryBase", "SampleInputs",
                                   "RenderFrame", "Sleep", "CloseHandle"})) {
        // The handle's value is the host platform's business.
        const bool isClose = call.rfind("CloseHandle", 0) == 0;
        calls.push_back(isClose ? "CloseHandle" : call.substr(0, call.find(')') + 1));
    }
    return calls;
}

// One pass of each kind, as the calls it makes.
using Calls = std::vector<std::string>;
const Calls FINDS_NO_GAME = {"AttachToGame()", "Sleep(100)", "RenderFrame()"};
const Calls ATTACHES = {"AttachToGame()", "ResolveTelemetryBase()"};
const Calls SAMPLES = {"ResolveTelemetryBase()", "SampleInputs()", "RenderFrame()", "Sleep(20)"};
const Calls LETS_GO = {"ResolveTelemetryBase()", "SampleInputs()", "CloseHandle", "Sleep(100)",
                       "RenderFrame()"};

struct CycleCase {
    const char* name;
    std::deque<HANDLE> attach;
    std::deque<HRESULT> resolve;
    std::deque<HRESULT> sample;
    std::vector<Calls> passes; // what each pass does, in order
};
void PrintTo(const CycleCase& row, std::ostream* out) {
    *out << row.name;
}

const CycleCase CYCLE_CASES[] = {
    {"NoGameEverRedrawsEvery100Ms", {}, {}, {}, {FINDS_NO_GAME, FINDS_NO_GAME, FINDS_NO_GAME}},
    {"FoundGameIsSampledFromTheNextPass", {GAME}, {}, {}, {ATTACHES, SAMPLES, SAMPLES}},
    {"GameExitLetsGoThenLooksAgain",
     {GAME},
     {},
     {S_OK, E_FAIL},
     {ATTACHES, SAMPLES, LETS_GO, FINDS_NO_GAME}},
    {"ReattachSamplesAgain",
     {GAME, nullptr, GAME},
     {},
     {E_FAIL},
     {ATTACHES, LETS_GO, FINDS_NO_GAME, ATTACHES, SAMPLES}},
    // In the game's menus both slots hold 0; whatever a resolution found,
    // the next pass resolves again, and sampling goes on.
    {"BaseIsResolvedAfreshEveryPass",
     {GAME},
     {E_FAIL, E_FAIL, S_OK, E_FAIL},
     {},
     {ATTACHES, SAMPLES, SAMPLES, SAMPLES}},
};

class OverlayCycle : public ::testing::TestWithParam<CycleCase> {
  protected:
    void SetUp() override {
        hostplatform::ResetWorld();
        g_overlay = OverlayState{};
        g_attachResults = GetParam().attach;
        g_resolveResults = GetParam().resolve;
        g_sampleResults = GetParam().sample;
        g_drawnSamples.clear();
    }
};

TEST_P(OverlayCycle, PassesMakeTheirCallsInOrder) {
    Calls expected;
    for (const Calls& pass : GetParam().passes) {
        RunOverlayPass();
        expected.insert(expected.end(), pass.begin(), pass.end());
    }
    EXPECT_EQ(CycleCalls(), expected);
}

INSTANTIATE_TEST_SUITE_P(OverlayCycle, OverlayCycle, ::testing::ValuesIn(CYCLE_CASES),
                         [](const auto& row) { return std::string(row.param.name); });

// Every frame shows the sample as the last SampleInputs left it: zeros
// before any game, the game's inputs, then what the failed sample left, on
// the pass that lets go and on the detached passes after it.
TEST(OverlayCycleFrames, EachFrameShowsTheLastSample) {
    hostplatform::ResetWorld();
    g_overlay = OverlayState{};
    g_attachResults = {nullptr, GAME};
    g_resolveResults.clear();
    g_sampleResults = {S_OK, E_FAIL};
    g_drawnSamples.clear();
    for (int pass = 0; pass < 5; ++pass) {
        RunOverlayPass();
    }
    EXPECT_EQ(g_drawnSamples,
              (std::vector<InputSample>{ZEROS, SAMPLED, LEFT_BY_FAILURE, LEFT_BY_FAILURE}));
    EXPECT_EQ(g_overlay.gameProcess, nullptr);
}

} // namespace

HANDLE AttachToGame() {
    hostplatform::RecordCall("AttachToGame()");
    return Next(g_attachResults, static_cast<HANDLE>(nullptr));
}

HRESULT ResolveTelemetryBase() {
    hostplatform::RecordCall("ResolveTelemetryBase()");
    return Next(g_resolveResults, S_OK);
}

HRESULT SampleInputs() {
    hostplatform::RecordCall("SampleInputs()");
    const HRESULT result = Next(g_sampleResults, S_OK);
    g_overlay.currentSample = SUCCEEDED(result) ? SAMPLED : LEFT_BY_FAILURE;
    return result;
}

void RenderFrame() {
    hostplatform::RecordCall("RenderFrame()");
    g_drawnSamples.push_back(g_overlay.currentSample);
}
