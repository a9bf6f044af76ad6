// The HUD's link to the game: finding its window, opening its process for
// reading, following its pointer slots and reading the five inputs.

#include "gamelink/GameProcess.h"

#include "gamelink/InputConversion.h"
#include "shell/OverlayCycle.h"

#include <algorithm>

namespace {

// Addresses in one build of the game.
// The map is this file's; the tests write it out apart, so a wrong copy fails.
const DWORD PRIMARY_SLOT_ADDRESS = 0x7EAC48;
const DWORD FALLBACK_SLOT_ADDRESS = 0x7EA67C;
const DWORD STEERING_DIVISOR_ADDRESS = 0x72BA80;
// The input block sits this far past what a slot points at.
const DWORD TELEMETRY_BLOCK_OFFSET = 0x738;
// Steering, throttle, brake, handbrake and clutch lie in adjacent words of
// the block from here on (0x5C, 0x60, 0x64, 0x68, 0x6C).
const DWORD INPUTS_OFFSET = 0x5C;
const int INPUT_COUNT = 5;

// One read of `count` adjacent words from the game. `words` is left alone
// when the read fails.
bool ReadGameWords(DWORD address, DWORD* words, int count) {
    DWORD read[INPUT_COUNT] = {};
    const LPCVOID source = reinterpret_cast<LPCVOID>(static_cast<uintptr_t>(address));
    if (!ReadProcessMemory(g_overlay.gameProcess, source, read, count * sizeof(DWORD), NULL)) {
        return false;
    }
    std::copy(read, read + count, words);
    return true;
}

// A slot that cannot be read counts as unset, so a failed read never leaves
// an earlier attachment's base behind to be offset a second time.
DWORD ReadPointerSlot(DWORD address) {
    DWORD slot = 0;
    ReadGameWords(address, &slot, 1);
    return slot;
}

// Under Wine every read stops the game for a moment, so the five inputs come
// in one read, which also takes them all from one moment of the game. Only
// when that fails is each word read alone, so the words that can be read
// still show. Returns how many words were read.
int ReadInputWords(DWORD words[INPUT_COUNT], bool have[INPUT_COUNT]) {
    const DWORD first = g_overlay.telemetryBase + INPUTS_OFFSET;
    if (ReadGameWords(first, words, INPUT_COUNT)) {
        std::fill(have, have + INPUT_COUNT, true);
        return INPUT_COUNT;
    }
    int readsDone = 0;
    for (int i = 0; i < INPUT_COUNT; ++i) {
        have[i] = ReadGameWords(first + i * sizeof(DWORD), &words[i], 1);
        readsDone += have[i] ? 1 : 0;
    }
    return readsDone;
}

} // namespace

HANDLE AttachToGame() {
    HWND window = FindWindowA(GAME_WINDOW_CLASS, GAME_WINDOW_TITLE);
    if (window == NULL) {
        return NULL;
    }
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    if (processId == 0) {
        return NULL;
    }
    // Reading is all the HUD ever does to the game.
    return OpenProcess(PROCESS_VM_READ, FALSE, processId);
}

HRESULT ResolveTelemetryBase() {
    g_overlay.telemetryBase = ReadPointerSlot(PRIMARY_SLOT_ADDRESS);
    if (g_overlay.telemetryBase == 0) {
        g_overlay.telemetryBase = ReadPointerSlot(FALLBACK_SLOT_ADDRESS);
        if (g_overlay.telemetryBase == 0) {
            return E_FAIL;
        }
    }
    g_overlay.telemetryBase += TELEMETRY_BLOCK_OFFSET;
    return S_OK;
}

HRESULT SampleInputs() {
    if (g_overlay.gameProcess == NULL) {
        return E_FAIL;
    }
    DWORD divisorWord = 0;
    const bool haveDivisor = ReadGameWords(STEERING_DIVISOR_ADDRESS, &divisorWord, 1);
    int readsDone = haveDivisor ? 1 : 0;

    // With no block (the game in its menus) there is nothing to read but the
    // divisor, and every input shows 0. A word whose read failed shows 0 too.
    DWORD words[INPUT_COUNT] = {};
    bool have[INPUT_COUNT] = {};
    if (g_overlay.telemetryBase != 0) {
        readsDone += ReadInputWords(words, have);
    }

    InputSample& sample = g_overlay.currentSample;
    sample.steer = (haveDivisor && have[0]) ? SteerPercent(words[0], divisorWord) : 0;
    const auto pedal = [&](int input) { return have[input] ? PedalPercent(words[input]) : 0; };
    sample.throttle = pedal(1);
    sample.brake = pedal(2);
    sample.handbrake = pedal(3);
    sample.clutch = pedal(4);
    return readsDone > 0 ? S_OK : E_FAIL;
}
