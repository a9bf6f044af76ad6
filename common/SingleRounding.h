#pragma once

#include <limits>

// Rounds a double to the nearest single, ties to even, the way a
// single-precision unit rounds its results. Values past the single range give
// an infinity; the plain conversion would be undefined there.
inline float RoundToSingle(double x) {
    // Halfway between the largest single and 2^128: the tie goes to 2^128.
    const double singleOverflowEdge = 0x1.ffffffp127;
    if (x >= singleOverflowEdge) {
        return std::numeric_limits<float>::infinity();
    }
    if (x <= -singleOverflowEdge) {
        return -std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(x);
}
