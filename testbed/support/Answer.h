#pragma once

// How the testbed's console programs (the stand-in game, the probe) answer
// whoever drives them: one line on standard output, flushed at once, so the
// driver can wait on it.

#include <cstdarg>
#include <cstdio>

// One line on `out`, flushed at once: an answer, or a line of a log another
// process reads while this one runs.
inline void WriteLine(FILE* out, const char* format, va_list arguments) {
    std::vfprintf(out, format, arguments);
    std::fputc('\n', out);
    std::fflush(out);
}

inline void Answer(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    WriteLine(stdout, format, arguments);
    va_end(arguments);
}
