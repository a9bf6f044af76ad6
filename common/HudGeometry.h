#pragma once

#include <cstdint>

// Client-area coordinates of the HUD window: origin top-left, x right, y down.
struct HudPoint {
    float x;
    float y;
};

// An integer text rectangle, laid out like the platform's RECT.
struct HudRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

// 32-bit ARGB, alpha in the top byte.
using HudColour = uint32_t;
