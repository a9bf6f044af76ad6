#include "ConversionSweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "X87Precision.h"

// Every word through the program's conversions and through the integer
// reference. Under Wine the full range takes too long, so the Windows build
// takes every stride-th word plus the neighbourhoods where the digits are
// decided, in full.

namespace {

#ifdef _WIN32
// About a minute for the whole program on two cores.
const uint32_t DEFAULT_STRIDE = 41;
#else
const uint32_t DEFAULT_STRIDE = 1;
#endif

// The divisors beyond 1.0 take every 13th word at most, plus the
// neighbourhoods, so that the host run stays within a few minutes on two cores.
const uint32_t EXTRA_DIVISOR_STRIDE = 13;

const uint32_t WORD_ONE = 0x3F800000;
const uint32_t SIGN_BIT = 0x80000000;
const uint32_t EXPONENT_FIELD_255 = 0x7F800000;
const uint64_t EXPONENT_BLOCK = 1ull << 23;
const uint32_t NEIGHBOURHOOD_RADIUS = 1u << 16;

// Words whose surroundings decide the digits: 0.005 (rounds to one half),
// 0.5, 0.99, 0.995, 1, 1.27, 63.5, 127, 128, 162 and 165 (the 8-bit wrap),
// 300, and 2^31 and 2^32, where whole values leave the 32-bit range.
const uint32_t CRITICAL_WORDS[] = {
    0x3BA3D70A, 0x3F000000, 0x3F7D70A4, 0x3F7EB852, WORD_ONE,   0x3FA28F5C, 0x427E0000,
    0x42FE0000, 0x43000000, 0x43220000, 0x43250000, 0x43960000, 0x4F000000, 0x4F800000,
};

uint32_t SweepStride() {
    const char* text = std::getenv("TAVREL_SWEEP_STRIDE");
    if (text == nullptr || *text == '\0') {
        return DEFAULT_STRIDE;
    }
    const unsigned long stride = std::strtoul(text, nullptr, 10);
    return stride == 0 ? DEFAULT_STRIDE : static_cast<uint32_t>(stride);
}

std::vector<WordRange> SweptWords(uint32_t stride) {
    if (stride == 1) {
        return {WordRange{0, ALL_WORDS, 1}};
    }
    std::vector<WordRange> words = {WordRange{0, (ALL_WORDS - 1) / stride + 1, stride}};
    for (uint32_t sign : {0u, SIGN_BIT}) {
        // Exponent fields 0 and 255, which the decoding treats like any other.
        words.push_back(WordRange{sign, EXPONENT_BLOCK, 1});
        words.push_back(WordRange{sign | EXPONENT_FIELD_255, EXPONENT_BLOCK, 1});
        for (uint32_t word : CRITICAL_WORDS) {
            words.push_back(
                WordRange{(sign | word) - NEIGHBOURHOOD_RADIUS, 2 * NEIGHBOURHOOD_RADIUS, 1});
        }
    }
    return words;
}

void ExpectSweepAgrees(const SweepFunction& function, uint32_t stride) {
    const SweepResult result = RunSweep(function, SweptWords(stride), DefaultThreadCount());
    std::cout << function.name << ": " << result.checked << " words, stride " << stride << ", "
              << DefaultThreadCount() << " threads\n";
    EXPECT_EQ(result.mismatchCount, 0u) << DescribeMismatches(function, result);
}

TEST(ConversionSweep, PedalPercentOfEveryWord) {
    ExpectSweepAgrees(PedalSweep(), SweepStride());
}

TEST(ConversionSweep, RoundHalfUpOfEverySingle) {
    ExpectSweepAgrees(RoundHalfUpSweep(), SweepStride());
}

TEST(ConversionSweep, SteerPercentOfEverySteeringWordOverOne) {
    ExpectSweepAgrees(SteerSweep(WORD_ONE), SweepStride());
}

class SteerSweepByDivisor : public testing::TestWithParam<uint32_t> {};

TEST_P(SteerSweepByDivisor, SteerPercentOfSteeringWords) {
    ExpectSweepAgrees(SteerSweep(GetParam()), std::max(SweepStride(), EXTRA_DIVISOR_STRIDE));
}

// 0 and the sign bit alone, which decode to +-2^-127; -1.0; 3.0, whose
// quotients are inexact; and 0.75.
INSTANTIATE_TEST_SUITE_P(Divisors, SteerSweepByDivisor,
                         testing::Values(0x00000000u, SIGN_BIT, 0xBF800000u, 0x40400000u,
                                         0x3F400000u),
                         [](const testing::TestParamInfo<uint32_t>& divisor) {
                             std::ostringstream name;
                             name << "Word" << std::hex << std::uppercase << divisor.param;
                             return name.str();
                         });

#ifdef _WIN32
// One thread alone: the x87 control word is the thread's own.
TEST(ConversionSweep, SameWithTheX87InSinglePrecision) {
    const uint32_t singleThreadStride = 997;
    WithX87InSinglePrecision([] {
        for (const SweepFunction& function : {PedalSweep(), SteerSweep(WORD_ONE)}) {
            const SweepResult result = RunSweep(function, SweptWords(singleThreadStride), 1);
            EXPECT_EQ(result.mismatchCount, 0u) << DescribeMismatches(function, result);
        }
    });
}
#endif

} // namespace
