#pragma once

#include <cstdint>

// The driver's five control inputs in whole percent. Steer is negative to the
// left and positive to the right (-128..127); the pedals are usually 0..100.
struct InputSample {
    int32_t steer;
    int32_t throttle;
    int32_t brake;
    int32_t handbrake;
    int32_t clutch;
};
