#pragma once

#include <cstdint>

// The input conversions worked out again in integer arithmetic only: every
// real is a sign, an integer significand and a power of two, and every
// rounding to single precision is done on those integers. Nothing here goes
// through the double-then-single path of the program, so the two can check
// each other over all 2^32 words.

// RoundHalfUp of the single whose bit pattern is floatBits (NaNs included).
int32_t ReferenceRoundHalfUp(uint32_t floatBits);

int32_t ReferencePedalPercent(uint32_t word);

int32_t ReferenceSteerPercent(uint32_t steeringWord, uint32_t divisorWord);
