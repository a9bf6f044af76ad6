#pragma once

// The rally game as the host platform plays it: its window, its two pointer
// slots and the words of its input block that the HUD reads.

#include "common/InputSample.h"
#include "gamelink/GameProcess.h"
#include "hostplatform/World.h"

#include <cstring>
#include <ostream>
#include <vector>

namespace game {

// Written out apart from gamelink/GameProcess.cpp on purpose: a wrong copy fails a test.
const DWORD PRIMARY_SLOT = 0x7EAC48;
const DWORD FALLBACK_SLOT = 0x7EA67C;
const DWORD STEERING_DIVISOR = 0x72BA80;
// The input block lies this far past what a slot points at.
const DWORD BLOCK_OFFSET = 0x738;
const DWORD STEERING = 0x5C;
const DWORD THROTTLE = 0x60;
const DWORD BRAKE = 0x64;
const DWORD HANDBRAKE = 0x68;
const DWORD CLUTCH = 0x6C;

inline DWORD Word(float value) {
    DWORD word;
    std::memcpy(&word, &value, sizeof word);
    return word;
}

// Raw words, in the order the HUD reads them.
struct Inputs {
    DWORD divisor;
    DWORD steering;
    DWORD throttle;
    DWORD brake;
    DWORD handbrake;
    DWORD clutch;
};

// The Overview's sample: steering / divisor is -47.5 and throttle 0.82.
const Inputs ROAD_INPUTS = {Word(2.0f),  Word(-95.0f), Word(0.82f),
                            Word(0.25f), Word(1.0f),   Word(0.5f)};
const InputSample ROAD_SAMPLE = {-37, 82, 25, 100, 50};

// The six addresses the HUD reads for one sample, in order, for a game whose
// slot holds `slot`.
inline std::vector<DWORD> SampleAddresses(DWORD slot) {
    const DWORD block = slot + BLOCK_OFFSET;
    return {STEERING_DIVISOR, block + STEERING,  block + THROTTLE,
            block + BRAKE,    block + HANDBRAKE, block + CLUTCH};
}

inline void SetInputs(DWORD processId, DWORD slot, const Inputs& inputs) {
    const std::vector<DWORD> addresses = SampleAddresses(slot);
    const DWORD words[] = {inputs.divisor, inputs.steering,  inputs.throttle,
                           inputs.brake,   inputs.handbrake, inputs.clutch};
    for (size_t i = 0; i < addresses.size(); ++i) {
        hostplatform::SetWord(processId, addresses[i], words[i]);
    }
}

// A running game with its main window and its two slots; returns its id.
inline DWORD Start(DWORD primary, DWORD fallback = 0) {
    const DWORD processId = hostplatform::AddProcess();
    hostplatform::AddWindow(GAME_WINDOW_CLASS, GAME_WINDOW_TITLE, processId);
    hostplatform::SetWord(processId, PRIMARY_SLOT, primary);
    hostplatform::SetWord(processId, FALLBACK_SLOT, fallback);
    return processId;
}

} // namespace game

inline bool operator==(const InputSample& a, const InputSample& b) {
    return a.steer == b.steer && a.throttle == b.throttle && a.brake == b.brake &&
           a.handbrake == b.handbrake && a.clutch == b.clutch;
}

inline void PrintTo(const InputSample& sample, std::ostream* out) {
    *out << "{steer " << sample.steer << ", throttle " << sample.throttle << ", brake "
         << sample.brake << ", handbrake " << sample.handbrake << ", clutch " << sample.clutch
         << "}";
}
