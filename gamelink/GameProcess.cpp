#include "gamelink/GameProcess.h"

#include "gamelink/InputConversion.h"
#include "shell/OverlayCycle.h"

namespace {

// Addresses in one build of the game.
const DWORD PRIMARY_SLOT_ADDRESS = 0x7EAC48;
const DWORD FALLBACK_SLOT_ADDRESS = 0x7EA67C;
const DWORD STEERING_DIVISOR_ADDRESS = 0x72BA80;
// The input block sits this far past what a slot points at.
const DWORD TELEMETRY_BLOCK_OFFSET = 0x738;
const DWORD STEERING_OFFSET = 0x5C;
const DWORD THROTTLE_OFFSET = 0x60;
const DWORD BRAKE_OFFSET = 0x64;
const DWORD HANDBRAKE_OFFSET = 0x68;
const DWORD CLUTCH_OFFSET = 0x6C;

// One 4-byte read from the game. `word` is left alone when the read fails.
bool ReadGameWord(DWORD address, DWORD* word) {
    DWORD value = 0;
    const LPCVOID source = reinterpret_cast<LPCVOID>(static_cast<uintptr_t>(address));
    if (!ReadProcessMemory(g_overlay.gameProcess, source, &value, sizeof value, NULL)) {
        return false;
    }
    *word = value;
    return true;
}

// A slot that cannot be read counts as unset, so a failed read never leaves
// an earlier attachment's base behind to be offset a second time.
DWORD ReadPointerSlot(DWORD address) {
    DWORD slot = 0;
    ReadGameWord(address, &slot);
    return slot;
}

// A pedal whose own read failed shows 0, never another input's word.
int32_t ReadPedal(DWORD offset, int* readsDone) {
    DWORD word = 0;
    if (!ReadGameWord(g_overlay.telemetryBase + offset, &word)) {
        return 0;
    }
    ++*readsDone;
    return PedalPercent(word);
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
    int readsDone = 0;

    DWORD divisorWord = 0;
    const bool haveDivisor = ReadGameWord(STEERING_DIVISOR_ADDRESS, &divisorWord);
    readsDone += haveDivisor ? 1 : 0;

    DWORD steeringWord = 0;
    const bool haveSteering =
        ReadGameWord(g_overlay.telemetryBase + STEERING_OFFSET, &steeringWord);
    readsDone += haveSteering ? 1 : 0;

    InputSample& sample = g_overlay.currentSample;
    sample.steer = (haveDivisor && haveSteering) ? SteerPercent(steeringWord, divisorWord) : 0;
    sample.throttle = ReadPedal(THROTTLE_OFFSET, &readsDone);
    sample.brake = ReadPedal(BRAKE_OFFSET, &readsDone);
    sample.handbrake = ReadPedal(HANDBRAKE_OFFSET, &readsDone);
    sample.clutch = ReadPedal(CLUTCH_OFFSET, &readsDone);

    return readsDone > 0 ? S_OK : E_FAIL;
}
