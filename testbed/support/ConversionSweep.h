#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Runs a conversion over many words on several threads and compares it,
// word by word, with the integer reference.

struct WordRange {
    uint32_t first;
    uint64_t count; // words first, first + stride, ... wrapping at 2^32
    uint32_t stride;
};

struct SweepFunction {
    const char* name;
    int32_t (*actual)(uint32_t word, uint32_t divisorWord);
    int32_t (*expected)(uint32_t word, uint32_t divisorWord);
    uint32_t divisorWord; // only for the steering functions
};

struct SweepMismatch {
    uint32_t word;
    int32_t actual;
    int32_t expected;
};

struct SweepResult {
    uint64_t checked;
    uint64_t mismatchCount;
    std::vector<SweepMismatch> firstMismatches; // a few, lowest word first
};

const uint64_t ALL_WORDS = 1ull << 32;

SweepFunction PedalSweep();
SweepFunction SteerSweep(uint32_t divisorWord);
SweepFunction RoundHalfUpSweep();

SweepResult RunSweep(const SweepFunction& function, const std::vector<WordRange>& ranges,
                     unsigned threadCount);

// hardware_concurrency, or 2 where the platform does not say.
unsigned DefaultThreadCount();

// "N of M words differ", then the first mismatches with both values.
std::string DescribeMismatches(const SweepFunction& function, const SweepResult& result);
