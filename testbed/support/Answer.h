#pragma once

// How the testbed's console programs (the stand-in game, the probe) answer
// whoever drives them: one line on standard output, flushed at once, so the
// driver can wait on it.

#include <cstdarg>
#include <cstdio>

inline void Answer(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
