#pragma once

#include <cstdint>

// The game keeps its inputs as words in the single-precision layout. These
// turn such words into the whole percentages that the HUD shows, with the
// game's own rounding habits reproduced bit for bit.

// The real that the single-precision formula gives for any bit pattern, with
// no special case for exponent fields 0 and 255 (the word 0 is 2^-127).
double DecodeFloatWord(uint32_t word);

// Halves go toward positive infinity; out-of-range values, infinities and
// NaNs give the low 32 bits of -2^63, which is 0.
int32_t RoundHalfUp(float x);

int32_t PedalPercent(uint32_t word);

// Always in -128..127: the truncated value is narrowed to 8 bits.
int32_t SteerPercent(uint32_t steeringWord, uint32_t divisorWord);
