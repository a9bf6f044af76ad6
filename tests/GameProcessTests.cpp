// The game link over the host platform: finding and opening the game,
// resolving the telemetry base and sampling the six words, one table of
// cases per operation.

#include "gamelink/GameProcess.h"

#include "GameScript.h"
#include "HostPlatformFixture.h"
#include "shell/OverlayCycle.h"

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

// The state the game link works on; the overlay cycle is not linked here.
OverlayState g_overlay;

namespace {

const DWORD SLOT = 0x0A10000;
const InputSample UNTOUCHED = {11, 22, 33, 44, 55};

std::vector<std::string> Calls(const char* name) {
    return hostplatform::CallsNamed({name});
}

// One read of the game: where, and how many bytes.
struct Read {
    DWORD address;
    size_t size;
    bool operator==(const Read& other) const {
        return address == other.address && size == other.size;
    }
};
void PrintTo(const Read& read, std::ostream* out) {
    *out << std::hex << "0x" << read.address << std::dec << " (" << read.size << " bytes)";
}

// The reads made, in order, from the call log.
std::vector<Read> ReadsMade() {
    std::vector<Read> reads;
    for (const std::string& call : Calls("ReadProcessMemory")) {
        const size_t address = call.find(", ") + 2;
        const size_t size = call.find(", ", address) + 2;
        reads.push_back({static_cast<DWORD>(std::stoul(call.substr(address), nullptr, 16)),
                         std::stoul(call.substr(size))});
    }
    return reads;
}

std::vector<DWORD> AddressesRead() {
    std::vector<DWORD> addresses;
    for (const Read& read : ReadsMade()) {
        addresses.push_back(read.address);
    }
    return addresses;
}

const size_t WORD_BYTES = 4;
const size_t INPUTS_BYTES = 20;

// The divisor, then the five inputs in one read.
std::vector<Read> SampleReads(DWORD slot) {
    return {{game::STEERING_DIVISOR, WORD_BYTES},
            {slot + game::BLOCK_OFFSET + game::STEERING, INPUTS_BYTES}};
}

class GameLink : public GameLinkTest {
  protected:
    static void Attach() {
        g_overlay.gameProcess = AttachToGame();
        ASSERT_NE(g_overlay.gameProcess, nullptr);
    }

    // A game at SLOT with the Overview's inputs, attached and resolved.
    static DWORD AttachedGame() {
        const DWORD processId = game::Start(SLOT);
        game::SetInputs(processId, SLOT, game::ROAD_INPUTS);
        Attach();
        EXPECT_EQ(ResolveTelemetryBase(), S_OK);
        hostplatform::ClearCallLog();
        return processId;
    }
};

// Window matching: both class and title must be the game's.

struct Shown {
    const char* className;
    const char* title;
};

struct WindowCase {
    const char* name;
    std::vector<Shown> windows; // each owned by a process of its own
    int game;                   // index of the window to attach to, -1 for none
};
void PrintTo(const WindowCase& row, std::ostream* out) {
    *out << row.name;
}

const WindowCase WINDOW_CASES[] = {
    {"RightClassAndTitle", {{GAME_WINDOW_CLASS, GAME_WINDOW_TITLE}}, 0},
    {"RightTitleAnotherClass", {{"Editor Frame", GAME_WINDOW_TITLE}}, -1},
    {"RightClassAnotherTitle", {{GAME_WINDOW_CLASS, "Pellmire Rally - Setup"}}, -1},
    {"SeveralWindows",
     {{"Editor Frame", GAME_WINDOW_TITLE},
      {GAME_WINDOW_CLASS, "Pellmire Rally - Setup"},
      {GAME_WINDOW_CLASS, GAME_WINDOW_TITLE},
      {"Tray", ""}},
     2},
    {"NoWindows", {}, -1},
};

class WindowMatching : public GameLink, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(WindowMatching, AttachesOnlyToTheGamesWindow) {
    std::vector<DWORD> owners;
    for (const Shown& shown : GetParam().windows) {
        owners.push_back(hostplatform::AddProcess());
        hostplatform::AddWindow(shown.className, shown.title, owners.back());
    }
    g_overlay.gameProcess = AttachToGame();
    if (GetParam().game < 0) {
        EXPECT_EQ(g_overlay.gameProcess, nullptr);
        EXPECT_TRUE(Calls("OpenProcess").empty());
        return;
    }
    ASSERT_NE(g_overlay.gameProcess, nullptr);
    const std::vector<std::string> opens = Calls("OpenProcess");
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].substr(0, opens[0].find(')')),
              "OpenProcess(0x10, 0, " + std::to_string(owners[GetParam().game]));
}

INSTANTIATE_TEST_SUITE_P(GameLink, WindowMatching, ::testing::ValuesIn(WINDOW_CASES),
                         [](const auto& row) { return std::string(row.param.name); });

// Opening the game's process. The first two rows together pin the rights
// asked for to reading alone.

struct OpenCase {
    const char* name;
    void (*script)(DWORD gameProcessId, HWND gameWindow);
    bool opens; // OpenProcess is called at all
    bool attaches;
};
void PrintTo(const OpenCase& row, std::ostream* out) {
    *out << row.name;
}

const OpenCase OPEN_CASES[] = {
    {"ReadingAloneGrantedIsEnough",
     [](DWORD id, HWND) { hostplatform::SetGrantedAccess(id, PROCESS_VM_READ); }, true, true},
    {"EverythingButReadingGrantedIsRefused",
     [](DWORD id, HWND) {
         hostplatform::SetGrantedAccess(id, ~static_cast<DWORD>(PROCESS_VM_READ));
     },
     true, false},
    {"NothingGranted", [](DWORD id, HWND) { hostplatform::SetGrantedAccess(id, 0); }, true, false},
    {"OwnerIdZero",
     [](DWORD, HWND window) {
         hostplatform::RemoveWindow(window);
         hostplatform::AddWindow(GAME_WINDOW_CLASS, GAME_WINDOW_TITLE, 0);
     },
     false, false},
    {"GameHasExited", [](DWORD id, HWND) { hostplatform::EndProcess(id, hostplatform::Now()); },
     false, false},
};

class OpeningTheGame : public GameLink, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpeningTheGame, HandleOnlyWhenReadingIsGranted) {
    const DWORD processId = hostplatform::AddProcess();
    const HWND window = hostplatform::AddWindow(GAME_WINDOW_CLASS, GAME_WINDOW_TITLE, processId);
    GetParam().script(processId, window);

    g_overlay.gameProcess = AttachToGame();

    EXPECT_EQ(g_overlay.gameProcess != NULL, GetParam().attaches);
    EXPECT_EQ(Calls("OpenProcess").size(), GetParam().opens ? 1u : 0u);
    EXPECT_EQ(hostplatform::OpenHandleCount(), GetParam().attaches ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(GameLink, OpeningTheGame, ::testing::ValuesIn(OPEN_CASES),
                         [](const auto& row) { return std::string(row.param.name); });

// Resolving the base from the two pointer slots.

struct SlotScript {
    bool fails;
    DWORD content;
};
const SlotScript FAILS = {true, 0};
SlotScript Holds(DWORD content) {
    return {false, content};
}

struct ResolveCase {
    const char* name;
    SlotScript primary;
    SlotScript fallback;
    HRESULT result;
    DWORD base;
    bool fallbackRead;
};
void PrintTo(const ResolveCase& row, std::ostream* out) {
    *out << row.name;
}

// Left over from an earlier attachment; it must never survive a resolution.
const DWORD STALE_BASE = 0x00BE0738;

const ResolveCase RESOLVE_CASES[] = {
    {"PrimarySet", Holds(0x10000), Holds(0x20000), S_OK, 0x10738, false},
    {"PrimaryZeroFallbackSet", Holds(0), Holds(0x20000), S_OK, 0x20738, true},
    {"BothZero", Holds(0), Holds(0), E_FAIL, 0, true},
    {"PrimaryReadFailsCountsAsZero", FAILS, Holds(0x20000), S_OK, 0x20738, true},
    {"FallbackReadFailsCountsAsZero", Holds(0), FAILS, E_FAIL, 0, true},
    {"BothReadsFail", FAILS, FAILS, E_FAIL, 0, true},
};

class ResolvingTheBase : public GameLink, public ::testing::WithParamInterface<ResolveCase> {};

TEST_P(ResolvingTheBase, BaseFromTheFirstSlotThatHoldsOne) {
    const ResolveCase& row = GetParam();
    const DWORD processId = game::Start(row.primary.content, row.fallback.content);
    if (row.primary.fails) {
        hostplatform::FailReadsAt(processId, game::PRIMARY_SLOT);
    }
    if (row.fallback.fails) {
        hostplatform::FailReadsAt(processId, game::FALLBACK_SLOT);
    }
    g_overlay.telemetryBase = STALE_BASE;
    Attach();

    EXPECT_EQ(ResolveTelemetryBase(), row.result);
    EXPECT_EQ(g_overlay.telemetryBase, row.base);
    const std::vector<DWORD> read = AddressesRead();
    EXPECT_EQ(std::count(read.begin(), read.end(), game::FALLBACK_SLOT), row.fallbackRead ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(GameLink, ResolvingTheBase, ::testing::ValuesIn(RESOLVE_CASES),
                         [](const auto& row) { return std::string(row.param.name); });

// Sampling the six words: the divisor alone, the five inputs in one read.

TEST_F(GameLink, RoadOfOneSample) {
    AttachedGame();
    g_overlay.currentSample = UNTOUCHED;

    EXPECT_EQ(SampleInputs(), S_OK);
    EXPECT_EQ(g_overlay.currentSample, game::ROAD_SAMPLE);
    EXPECT_EQ(ReadsMade(), SampleReads(SLOT));
}

// In the game's menus both slots hold 0: there is no block to read, only the
// divisor, and the HUD stays attached while that read answers.
TEST_F(GameLink, NoBaseReadsOnlyTheDivisorAndShowsZeros) {
    const struct {
        const char* name;
        bool divisorReads;
        HRESULT result;
    } cases[] = {{"divisor answers", true, S_OK}, {"divisor fails", false, E_FAIL}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hostplatform::ResetWorld();
        const DWORD processId = game::Start(0, 0);
        // A block where the last stage left it, which must not be read.
        game::SetInputs(processId, SLOT, game::ROAD_INPUTS);
        if (!c.divisorReads) {
            hostplatform::FailReadsAt(processId, game::STEERING_DIVISOR);
        }
        Attach();
        EXPECT_EQ(ResolveTelemetryBase(), E_FAIL);
        hostplatform::ClearCallLog();
        g_overlay.currentSample = UNTOUCHED;

        EXPECT_EQ(SampleInputs(), c.result);
        EXPECT_EQ(g_overlay.currentSample, (InputSample{0, 0, 0, 0, 0}));
        EXPECT_EQ(ReadsMade(), (std::vector<Read>{{game::STEERING_DIVISOR, WORD_BYTES}}));
        CloseHandle(g_overlay.gameProcess);
        g_overlay.gameProcess = NULL;
    }
}

struct PartialCase {
    const char* name;
    std::vector<int> failing; // positions among the six words, 0 the divisor
    InputSample sample;
    HRESULT result;
};
void PrintTo(const PartialCase& row, std::ostream* out) {
    *out << row.name;
}

const PartialCase PARTIAL_CASES[] = {
    {"Divisor", {0}, {0, 82, 25, 100, 50}, S_OK},
    {"Steering", {1}, {0, 82, 25, 100, 50}, S_OK},
    {"Throttle", {2}, {-37, 0, 25, 100, 50}, S_OK},
    {"Brake", {3}, {-37, 82, 0, 100, 50}, S_OK},
    {"Handbrake", {4}, {-37, 82, 25, 0, 50}, S_OK},
    {"Clutch", {5}, {-37, 82, 25, 100, 0}, S_OK},
    {"ThrottleAndBrake", {2, 3}, {-37, 0, 0, 100, 50}, S_OK},
    {"AllButTheDivisor", {1, 2, 3, 4, 5}, {0, 0, 0, 0, 0}, S_OK},
    {"AllButTheClutch", {0, 1, 2, 3, 4}, {0, 0, 0, 0, 50}, S_OK},
    {"AllSix", {0, 1, 2, 3, 4, 5}, {0, 0, 0, 0, 0}, E_FAIL},
};

class PartialSample : public GameLink, public ::testing::WithParamInterface<PartialCase> {};

// A failing input word fails the read of all five; then each is read alone,
// in order, so the others still show.
TEST_P(PartialSample, FailedFieldsAreZeroAndTheOthersRight) {
    const DWORD processId = AttachedGame();
    const std::vector<DWORD> addresses = game::SampleAddresses(SLOT);
    bool inputFails = false;
    for (int position : GetParam().failing) {
        hostplatform::FailReadsAt(processId, addresses[position]);
        inputFails = inputFails || position > 0;
    }
    g_overlay.currentSample = UNTOUCHED;

    EXPECT_EQ(SampleInputs(), GetParam().result);
    EXPECT_EQ(g_overlay.currentSample, GetParam().sample);
    std::vector<Read> expected = SampleReads(SLOT);
    for (size_t input = 1; inputFails && input < addresses.size(); ++input) {
        expected.push_back({addresses[input], WORD_BYTES});
    }
    EXPECT_EQ(ReadsMade(), expected);
}

INSTANTIATE_TEST_SUITE_P(GameLink, PartialSample, ::testing::ValuesIn(PARTIAL_CASES),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(GameLink, ExitedGameFailsAndLeavesZeros) {
    const DWORD processId = AttachedGame();
    hostplatform::EndProcess(processId, hostplatform::Now());
    g_overlay.currentSample = UNTOUCHED;

    EXPECT_EQ(SampleInputs(), E_FAIL);
    EXPECT_EQ(g_overlay.currentSample, (InputSample{0, 0, 0, 0, 0}));
}

TEST_F(GameLink, NoGameHeldFailsWithoutReadingOrTouchingTheSample) {
    game::Start(SLOT);
    g_overlay.telemetryBase = SLOT + game::BLOCK_OFFSET;
    g_overlay.currentSample = UNTOUCHED;

    EXPECT_EQ(SampleInputs(), E_FAIL);
    EXPECT_EQ(g_overlay.currentSample, UNTOUCHED);
    EXPECT_TRUE(Calls("ReadProcessMemory").empty());
}

} // namespace
