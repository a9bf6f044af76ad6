// The overlay cycle with the real game link over the host platform; only
// drawing is doubled, by a RenderFrame that keeps what each frame showed.

#include "shell/OverlayCycle.h"

#include "GameScript.h"
#include "HostPlatformFixture.h"
#include "hud/Renderer.h"

#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct DrawnFrame {
    InputSample sample;
    bool attached;
    unsigned long long atMs;
};

std::vector<DrawnFrame> g_frames;

const InputSample ZEROS = {0, 0, 0, 0, 0};
const DWORD SLOT_A = 0x0A10000;
const DWORD SLOT_B = 0x0B20000;

int CloseCount(HANDLE handle) {
    std::ostringstream expected;
    expected << "CloseHandle(0x" << std::hex << std::uppercase
             << reinterpret_cast<uintptr_t>(handle) << ")";
    int closes = 0;
    for (const std::string& call : hostplatform::CallsNamed({"CloseHandle"})) {
        closes += call == expected.str() ? 1 : 0;
    }
    return closes;
}

class GameLinkCycle : public GameLinkTest {
  protected:
    void SetUp() override {
        GameLinkTest::SetUp();
        g_frames.clear();
    }

    static void Passes(int count) {
        for (int i = 0; i < count; ++i) {
            RunOverlayPass();
        }
    }

    // Attaches, then runs passes until the host platform's time `ms`: whether one game
    // handle was held from the first pass to the last.
    static bool StaysAttachedUntil(unsigned long long ms) {
        Passes(1);
        const HANDLE handle = g_overlay.gameProcess;
        while (handle != NULL && g_overlay.gameProcess == handle && hostplatform::Now() < ms) {
            Passes(1);
        }
        return handle != NULL && g_overlay.gameProcess == handle;
    }
};

TEST_F(GameLinkCycle, GameExitLetsGoOnceShowsZerosThenReattachesAfresh) {
    const DWORD first = game::Start(SLOT_A);
    game::SetInputs(first, SLOT_A, game::ROAD_INPUTS);
    Passes(2);
    ASSERT_EQ(g_frames.size(), 1u);
    EXPECT_EQ(g_frames[0].sample, game::ROAD_SAMPLE);
    const HANDLE firstHandle = g_overlay.gameProcess;
    ASSERT_NE(firstHandle, nullptr);

    hostplatform::EndProcess(first, hostplatform::Now());
    Passes(1);
    EXPECT_EQ(g_overlay.gameProcess, nullptr);
    EXPECT_EQ(g_frames.size(), 2u) << "the pass that lets go draws, detached";
    EXPECT_EQ(CloseCount(firstHandle), 1);

    Passes(2);
    ASSERT_EQ(g_frames.size(), 4u);
    for (size_t i = 1; i < g_frames.size(); ++i) {
        EXPECT_FALSE(g_frames[i].attached);
        EXPECT_EQ(g_frames[i].sample, ZEROS) << "detached frame " << i;
    }

    const DWORD second = game::Start(SLOT_B);
    const game::Inputs secondInputs = {game::Word(1.0f),  game::Word(63.5f), game::Word(0.5f), 0,
                                       game::Word(0.99f), game::Word(1.0f)};
    game::SetInputs(second, SLOT_B, secondInputs);
    Passes(2);
    ASSERT_NE(g_overlay.gameProcess, nullptr);
    EXPECT_NE(g_overlay.gameProcess, firstHandle);
    EXPECT_EQ(g_overlay.telemetryBase, SLOT_B + game::BLOCK_OFFSET);
    ASSERT_EQ(g_frames.size(), 5u);
    EXPECT_EQ(g_frames[4].sample, (InputSample{50, 50, 0, 99, 100}));
    EXPECT_EQ(CloseCount(firstHandle), 1);
}

TEST_F(GameLinkCycle, StageLoadingInTheMenusShowsInputsWithinOnePass) {
    const unsigned long long STAGE_LOADED_MS = 200;
    const unsigned long long RUN_MS = 400;
    const DWORD processId = game::Start(0, 0);
    game::SetInputs(processId, SLOT_A, game::ROAD_INPUTS);
    hostplatform::SetWordFrom(processId, game::PRIMARY_SLOT, SLOT_A, STAGE_LOADED_MS);

    ASSERT_TRUE(StaysAttachedUntil(RUN_MS));

    bool loaded = false;
    for (const DrawnFrame& frame : g_frames) {
        if (!loaded && frame.atMs >= STAGE_LOADED_MS) {
            EXPECT_EQ(frame.atMs, STAGE_LOADED_MS) << "the first pass after loading";
            loaded = true;
        }
        EXPECT_EQ(frame.sample, loaded ? game::ROAD_SAMPLE : ZEROS) << "at " << frame.atMs;
    }
    EXPECT_TRUE(loaded);
    EXPECT_GT(g_frames.size(), 10u);
}

// A game builds a new input block for each stage and leaves the last one in
// its memory. The HUD follows the slot: block A, the menus (0), block B, and
// block A again, each shown from the first pass that finds it there.
TEST_F(GameLinkCycle, InputsFollowTheSlotFromStageToStage) {
    const game::Inputs STAGE_B_INPUTS = {game::Word(2.0f),  game::Word(63.5f), game::Word(0.5f), 0,
                                         game::Word(0.99f), game::Word(1.0f)};
    const InputSample STAGE_B_SAMPLE = {25, 50, 0, 99, 100};
    const struct {
        unsigned long long fromMs;
        DWORD slot;
        InputSample shown;
    } stages[] = {
        {0, SLOT_A, game::ROAD_SAMPLE},
        {200, 0, ZEROS},
        {400, SLOT_B, STAGE_B_SAMPLE},
        {600, SLOT_A, game::ROAD_SAMPLE},
    };
    const unsigned long long RUN_MS = 800;
    const DWORD processId = game::Start(SLOT_A);
    game::SetInputs(processId, SLOT_A, game::ROAD_INPUTS);
    game::SetInputs(processId, SLOT_B, STAGE_B_INPUTS);
    for (const auto& stage : stages) {
        hostplatform::SetWordFrom(processId, game::PRIMARY_SLOT, stage.slot, stage.fromMs);
    }

    ASSERT_TRUE(StaysAttachedUntil(RUN_MS)) << "menus included";

    size_t stage = 0;
    int framesOfStage[4] = {};
    for (const DrawnFrame& frame : g_frames) {
        while (stage + 1 < std::size(stages) && frame.atMs >= stages[stage + 1].fromMs) {
            ++stage;
        }
        EXPECT_EQ(frame.sample, stages[stage].shown) << "at " << frame.atMs;
        ++framesOfStage[stage];
    }
    for (size_t i = 0; i < std::size(stages); ++i) {
        EXPECT_GT(framesOfStage[i], 5) << "from " << stages[i].fromMs << " ms";
    }
}

// A window of the game's class and title whose process opens but answers no
// read: the passes attach, fail, let go and pause, ten times a second, and
// every one of them that does not attach draws.
TEST_F(GameLinkCycle, UnreadableGamePausesAndDrawsInsteadOfSpinning) {
    const unsigned long long RUN_MS = 10000;
    const int MOST_PASSES = 1000; // a spinning cycle never moves the clock
    hostplatform::AddWindow(GAME_WINDOW_CLASS, GAME_WINDOW_TITLE, hostplatform::AddProcess());

    int passes = 0;
    while (hostplatform::Now() < RUN_MS && passes < MOST_PASSES) {
        Passes(1);
        ++passes;
    }

    ASSERT_EQ(hostplatform::Now(), RUN_MS);
    const size_t seconds = RUN_MS / 1000;
    EXPECT_EQ(hostplatform::CallsNamed({"OpenProcess"}).size(), 10 * seconds);
    EXPECT_EQ(hostplatform::CallsNamed({"Sleep"}),
              std::vector<std::string>(10 * seconds, "Sleep(100)"));
    EXPECT_EQ(g_frames.size(), 10 * seconds);
    for (const DrawnFrame& frame : g_frames) {
        EXPECT_FALSE(frame.attached);
        EXPECT_EQ(frame.sample, ZEROS);
    }
}

// Words with known percentages, for a divisor of 1.0.
struct KnownWord {
    DWORD word;
    int32_t percent;
};

const KnownWord PEDALS[] = {
    {game::Word(1.0f), 100},
    {game::Word(0.5f), 50},
    {game::Word(0.82f), 82},
    {game::Word(0.25f), 25},
    {0, 0},
    {game::Word(-1.0f), -100},
    {game::Word(0.99f), 99},
    {game::Word(0.005f), 1},
};

const KnownWord STEERING[] = {
    {game::Word(127.0f), 100}, {game::Word(-127.0f), -100}, {game::Word(63.5f), 50},
    {game::Word(31.75f), 25},  {game::Word(162.0f), 127},   {game::Word(165.0f), -127},
    {game::Word(-47.5f), -37}, {game::Word(1.0f), 0},
};

template <size_t N> const KnownWord& Pick(const KnownWord (&table)[N], std::mt19937& random) {
    return table[random() % N];
}

// Over many exits, comebacks and single failed reads: no handle is leaked or
// closed twice, every pass draws unless it attaches, an attached
// frame shows this pass's inputs with exactly the failed read's fields at 0,
// and a detached frame shows zeros.
TEST_F(GameLinkCycle, LongRunKeepsHandlesAndSamplesRight) {
    const int PASSES = 10000;
    const int GAME_PERIOD = 50;     // the game exits at the start of each period
    const int GAME_BACK_AT = 10;    // and a new one starts this many passes in
    const unsigned FAIL_ONE_IN = 3; // passes in which one read fails
    const unsigned SEED = 20240611;
    const DWORD FIRST_SLOT = 0x01000000;
    const DWORD SLOT_STEP = 0x10000;

    std::mt19937 random(SEED);
    DWORD processId = 0;
    DWORD slot = 0;
    bool running = false;
    int gamesStarted = 0;
    int opensSeen = 0;
    int attachedFrames = 0;

    for (int pass = 0; pass < PASSES; ++pass) {
        SCOPED_TRACE("pass " + std::to_string(pass));
        if (pass % GAME_PERIOD == 0 && running) {
            hostplatform::EndProcess(processId, hostplatform::Now());
            running = false;
        }
        if (pass % GAME_PERIOD == GAME_BACK_AT) {
            slot = FIRST_SLOT + static_cast<DWORD>(gamesStarted) * SLOT_STEP;
            processId = game::Start(slot);
            running = true;
            ++gamesStarted;
        }

        InputSample expected = ZEROS;
        if (running) {
            const KnownWord& steering = Pick(STEERING, random);
            const KnownWord* pedals[] = {&Pick(PEDALS, random), &Pick(PEDALS, random),
                                         &Pick(PEDALS, random), &Pick(PEDALS, random)};
            game::SetInputs(processId, slot,
                            {game::Word(1.0f), steering.word, pedals[0]->word, pedals[1]->word,
                             pedals[2]->word, pedals[3]->word});
            expected = {steering.percent, pedals[0]->percent, pedals[1]->percent,
                        pedals[2]->percent, pedals[3]->percent};
            hostplatform::ClearReadFailures(processId);
            if (random() % FAIL_ONE_IN == 0) {
                const int failing = static_cast<int>(random() % 6);
                hostplatform::FailReadsAt(processId, game::SampleAddresses(slot)[failing]);
                int32_t* fields[] = {&expected.steer, &expected.steer,     &expected.throttle,
                                     &expected.brake, &expected.handbrake, &expected.clutch};
                *fields[failing] = 0;
            }
        }

        const bool heldBefore = g_overlay.gameProcess != NULL;
        const size_t framesBefore = g_frames.size();
        RunOverlayPass();
        const bool heldAfter = g_overlay.gameProcess != NULL;
        opensSeen += !heldBefore && heldAfter ? 1 : 0;

        ASSERT_LE(hostplatform::OpenHandleCount(), 1);
        ASSERT_EQ(hostplatform::OpenHandleCount(), heldAfter ? 1 : 0);
        const bool drew = g_frames.size() == framesBefore + 1;
        ASSERT_EQ(drew, heldBefore || !heldAfter) << "a pass draws unless it attaches";
        if (!drew) {
            continue;
        }
        const DrawnFrame& frame = g_frames.back();
        if (frame.attached) {
            ASSERT_TRUE(running);
            ASSERT_EQ(frame.sample, expected);
            ++attachedFrames;
        } else {
            ASSERT_EQ(frame.sample, ZEROS);
        }
    }

    EXPECT_EQ(opensSeen, gamesStarted) << "every game found once";
    EXPECT_EQ(hostplatform::CallsNamed({"CloseHandle"}).size(),
              static_cast<size_t>(gamesStarted - 1))
        << "every game but the last one let go of once";
    EXPECT_GT(attachedFrames, PASSES / 2);
}

} // namespace

void RenderFrame() {
    g_frames.push_back(
        {g_overlay.currentSample, g_overlay.gameProcess != NULL, hostplatform::Now()});
}
