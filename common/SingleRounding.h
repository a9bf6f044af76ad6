#pragma once

#include <cmath>
#include <limits>

// Rounds a double to the nearest single, ties to even, the way a
// single-precision unit rounds its results. Values past the single range give
// an infinity; the plain conversion would be undefined there.
inline float RoundToSingle(double x) {
    // Halfway between the largest single and 2^128: the tie goes to 2^128.
    const double singleOverflowEdge = 0x1.ffffffp127;
    if (std::fabs(x) >= singleOverflowEdge) {
        return static_cast<float>(std::copysign(std::numeric_limits<double>::infinity(), x));
    }
    return static_cast<float>(x);
}
