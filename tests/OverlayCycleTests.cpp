// The overlay cycle over doubles of the game link and the renderer: each
// double records its call in the stand-in's call log and answers from a
// script, so a test reads as the sequence of calls and sleeps it expects.

#include "shell/OverlayCycle.h"

#include "gamelink/GameProcess.h"
#include "hud/Renderer.h"
#include "standin/CallLog.h"

#include <gtest/gtest.h>

#include <deque>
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
const InputSample SAMPLED = {-37, 82, 0, 0, 100};

// Only the calls the cycle makes, with the sleeps' lengths.
std::vector<std::string> CycleCalls() {
    std::vector<std::string> calls;
    for (const std::string& call :
         standin::CallsNamed({"AttachToGame", "ResolveTelemetryBase", "SampleInputs", "RenderFrame",
                              "Sleep", "CloseHandle"})) {
        // The handle's value is the stand-in's business.
        const bool isClose = call.rfind("CloseHandle", 0) == 0;
        calls.push_back(isClose ? "CloseHandle" : call.substr(0, call.find(')') + 1));
    }
    return calls;
}

class OverlayCycle : public ::testing::Test {
  protected:
    void SetUp() override {
        standin::ResetWorld();
        g_overlay = OverlayState{};
        g_attachResults.clear();
        g_resolveResults.clear();
        g_sampleResults.clear();
        g_drawnSamples.clear();
    }

    static void Passes(int count) {
        for (int i = 0; i < count; ++i) {
            RunOverlayPass();
        }
    }
};

TEST_F(OverlayCycle, NoGameEverRedrawsTheZeroSampleEvery100Ms) {
    Passes(3);
    EXPECT_EQ(CycleCalls(), (std::vector<std::string>{
                                "AttachToGame()",
                                "Sleep(100)",
                                "RenderFrame()",
                                "AttachToGame()",
                                "Sleep(100)",
                                "RenderFrame()",
                                "AttachToGame()",
                                "Sleep(100)",
                                "RenderFrame()",
                            }));
    ASSERT_EQ(g_drawnSamples.size(), 3u);
    for (const InputSample& drawn : g_drawnSamples) {
        EXPECT_EQ(drawn.steer, 0);
        EXPECT_EQ(drawn.throttle, 0);
        EXPECT_EQ(drawn.clutch, 0);
    }
    EXPECT_EQ(g_overlay.gameProcess, nullptr);
}

TEST_F(OverlayCycle, FoundGameIsResolvedThenSampledFromTheNextPass) {
    g_attachResults = {GAME};
    Passes(3);
    EXPECT_EQ(CycleCalls(), (std::vector<std::string>{
                                "AttachToGame()",
                                "ResolveTelemetryBase()",
                                "SampleInputs()",
                                "RenderFrame()",
                                "Sleep(20)",
                                "SampleInputs()",
                                "RenderFrame()",
                                "Sleep(20)",
                            }));
    EXPECT_EQ(g_overlay.gameProcess, GAME);
    ASSERT_EQ(g_drawnSamples.size(), 2u);
    EXPECT_EQ(g_drawnSamples[0].steer, SAMPLED.steer);
    EXPECT_EQ(g_drawnSamples[0].throttle, SAMPLED.throttle);
}

TEST_F(OverlayCycle, GameExitClosesTheHandleOnceAndDrawsNothingThatPass) {
    g_attachResults = {GAME};
    g_sampleResults = {S_OK, E_FAIL};
    Passes(4);
    EXPECT_EQ(CycleCalls(), (std::vector<std::string>{
                                "AttachToGame()",
                                "ResolveTelemetryBase()",
                                "SampleInputs()",
                                "RenderFrame()",
                                "Sleep(20)",
                                "SampleInputs()",
                                "CloseHandle",
                                "AttachToGame()",
                                "Sleep(100)",
                                "RenderFrame()",
                            }));
    EXPECT_EQ(g_overlay.gameProcess, nullptr);
    EXPECT_EQ(standin::CallsNamed({"CloseHandle"}).size(), 1u);
}

TEST_F(OverlayCycle, ReattachResolvesTheBaseAfresh) {
    g_attachResults = {GAME, nullptr, GAME};
    g_sampleResults = {E_FAIL};
    Passes(5);
    EXPECT_EQ(CycleCalls(), (std::vector<std::string>{
                                "AttachToGame()",
                                "ResolveTelemetryBase()",
                                "SampleInputs()",
                                "CloseHandle",
                                "AttachToGame()",
                                "Sleep(100)",
                                "RenderFrame()",
                                "AttachToGame()",
                                "ResolveTelemetryBase()",
                                "SampleInputs()",
                                "RenderFrame()",
                                "Sleep(20)",
                            }));
}

TEST_F(OverlayCycle, UnresolvedBaseIsRetriedBeforeEachSampleUntilFound) {
    // In the game's menus both pointer slots are 0.
    g_attachResults = {GAME};
    g_resolveResults = {E_FAIL, E_FAIL, S_OK};
    Passes(4);
    EXPECT_EQ(CycleCalls(), (std::vector<std::string>{
                                "AttachToGame()",
                                "ResolveTelemetryBase()",
                                "ResolveTelemetryBase()",
                                "SampleInputs()",
                                "RenderFrame()",
                                "Sleep(20)",
                                "ResolveTelemetryBase()",
                                "SampleInputs()",
                                "RenderFrame()",
                                "Sleep(20)",
                                "SampleInputs()",
                                "RenderFrame()",
                                "Sleep(20)",
                            }));
}

TEST_F(OverlayCycle, HandleLetGoOfElsewhereIsNotClosedAgain) {
    // The window procedure closes the handle when the window is destroyed;
    // the cycle then finds no game and must not close anything itself.
    g_attachResults = {GAME};
    Passes(2);
    g_overlay.gameProcess = nullptr;
    standin::ClearCallLog();
    Passes(1);
    EXPECT_EQ(CycleCalls(),
              (std::vector<std::string>{"AttachToGame()", "Sleep(100)", "RenderFrame()"}));
}

} // namespace

HANDLE AttachToGame() {
    standin::RecordCall("AttachToGame()");
    return Next(g_attachResults, static_cast<HANDLE>(nullptr));
}

HRESULT ResolveTelemetryBase() {
    standin::RecordCall("ResolveTelemetryBase()");
    return Next(g_resolveResults, S_OK);
}

HRESULT SampleInputs() {
    standin::RecordCall("SampleInputs()");
    const HRESULT result = Next(g_sampleResults, S_OK);
    if (SUCCEEDED(result)) {
        g_overlay.currentSample = SAMPLED;
    }
    return result;
}

void RenderFrame() {
    standin::RecordCall("RenderFrame()");
    g_drawnSamples.push_back(g_overlay.currentSample);
}
