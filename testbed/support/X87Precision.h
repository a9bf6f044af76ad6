#pragma once

// Direct3D leaves the x87 unit of the thread that made its device in single
// precision; the conversions' digits must not change with it. The control
// word belongs to the thread, so the body runs on this thread alone.

#ifdef _WIN32
#include <float.h>

// Runs `body` with the x87 unit in single precision, then puts the thread's
// precision back as it was.
template <typename Body> void WithX87InSinglePrecision(Body body) {
    unsigned int previous = 0;
    _controlfp_s(&previous, 0, 0);
    unsigned int ignored = 0;
    _controlfp_s(&ignored, _PC_24, _MCW_PC);
    body();
    _controlfp_s(&ignored, previous, _MCW_PC);
}
#endif
