/*
 * Checks the reference first and then the sweep that relies on it. A table pairs reference results
 * with literal answers; RunSweep is then given two reference functions that differ at a single
 * word, so its counts and its report are known beforehand. Last, the same RunSweep sets the
 * program's conversions against the reference.
 */
#include "ConversionReference.h"
#include "ConversionSweep.h"

#include "gamelink/InputConversion.h"

#include <gtest/gtest.h>

// The integer reference on known answers, so that it cannot agree with the
// program by sharing its mistakes; the sweep machinery on a planted fault; and
// a thin sample of words that runs quickly enough for the sanitised build.

namespace {

const uint32_t WORD_ONE = 0x3F800000;

struct ReferenceCase {
    const char* what;
    int32_t actual;
    int32_t expected;
};

const ReferenceCase REFERENCE_CASES[] = {
    {"pedal 1.0", ReferencePedalPercent(WORD_ONE), 100},
    {"pedal word 0 is 2^-127", ReferencePedalPercent(0x00000000), 0},
    {"pedal 0.005 rounds to one half, then up", ReferencePedalPercent(0x3BA3D70A), 1},
    {"pedal 0.995", ReferencePedalPercent(0x3F7EB852), 100},
    {"pedal 0.99", ReferencePedalPercent(0x3F7D70A4), 99},
    {"pedal -1.0", ReferencePedalPercent(0xBF800000), -100},
    {"pedal exponent 255 is infinite", ReferencePedalPercent(0x7F800000), 0},
    {"pedal 2^25 keeps the low 32 bits of 100 * 2^25", ReferencePedalPercent(0x4C000000),
     -939524096},
    {"steer 127 rounds up to 100 before truncation", ReferenceSteerPercent(0x42FE0000, WORD_ONE),
     100},
    {"steer 126", ReferenceSteerPercent(0x42FC0000, WORD_ONE), 99},
    {"steer -127", ReferenceSteerPercent(0xC2FE0000, WORD_ONE), -100},
    {"steer 1.27", ReferenceSteerPercent(0x3FA28F5C, WORD_ONE), 1},
    {"steer 162", ReferenceSteerPercent(0x43220000, WORD_ONE), 127},
    {"steer 165 narrows 129", ReferenceSteerPercent(0x43250000, WORD_ONE), -127},
    {"steer 300 narrows 236", ReferenceSteerPercent(0x43960000, WORD_ONE), -20},
    {"steer -95 / 2", ReferenceSteerPercent(0xC2BE0000, 0x40000000), -37},
    {"steer over divisor 0 leaves the 64-bit range", ReferenceSteerPercent(0x20000000, 0), 0},
    {"round -2.5", ReferenceRoundHalfUp(0xC0200000), -2},
    {"round 2.5", ReferenceRoundHalfUp(0x40200000), 3},
    {"round -0.5", ReferenceRoundHalfUp(0xBF000000), 0},
    {"round -1.5", ReferenceRoundHalfUp(0xBFC00000), -1},
    {"round smallest subnormal", ReferenceRoundHalfUp(0x00000001), 0},
    {"round infinity", ReferenceRoundHalfUp(0x7F800000), 0},
    {"round NaN", ReferenceRoundHalfUp(0x7FC00000), 0},
    {"round 2^31 keeps the low 32 bits", ReferenceRoundHalfUp(0x4F000000),
     static_cast<int32_t>(0x80000000u)},
    {"round -(2^32 + 512) keeps the low 32 bits", ReferenceRoundHalfUp(0xCF800001), -512},
};

TEST(ConversionReference, GivesTheKnownAnswers) {
    for (const ReferenceCase& c : REFERENCE_CASES) {
        // EXPECT lets the remaining rows run after a failure, and `what` names the row that
        // failed.
        EXPECT_EQ(c.actual, c.expected) << c.what;
    }
}

int32_t ReferencePedalWithOneFault(uint32_t word, uint32_t) {
    // The bit pattern of 0.5, so the right answer is 50 and the faulty one 51.
    const uint32_t faultyWord = 0x3F000000;
    return ReferencePedalPercent(word) + (word == faultyWord ? 1 : 0);
}

int32_t ReferencePedal(uint32_t word, uint32_t) {
    return ReferencePedalPercent(word);
}

TEST(ConversionSweepMachinery, ReportsAPlantedFaultAndCountsEveryWord) {
    const SweepFunction planted{"planted", ReferencePedalWithOneFault, ReferencePedal, 0};
    // The first range starts 16 words before the faulty word and runs past it; the second starts
    // above it and ends before 2^32, so it cannot meet it. Each range is one chunk, which leaves
    // at least one of the three threads without work, and 64 + 3000 gives the 3064 words checked.
    const std::vector<WordRange> words = {WordRange{0x3EFFFFF0, 64, 1},
                                          WordRange{0x40000000, 3000, 1000003}};
    const SweepResult result = RunSweep(planted, words, 3);
    EXPECT_EQ(result.checked, 3064u);
    EXPECT_EQ(result.mismatchCount, 1u);
    // ASSERT, because the lines below index element 0.
    ASSERT_EQ(result.firstMismatches.size(), 1u);
    EXPECT_EQ(result.firstMismatches[0].word, 0x3F000000u);
    EXPECT_EQ(result.firstMismatches[0].actual, 51);
    EXPECT_EQ(result.firstMismatches[0].expected, 50);
}

// About 65 thousand words a function, spread over every exponent field.
TEST(ConversionSweepMachinery, ProgramAgreesOnAThinSample) {
    const uint32_t stride = 65521;
    // The count is the number of multiples of the stride below 2^32, here 65552, so the range ends
    // before it would wrap. An exponent field spans 2^23 words, about 128 strides.
    const std::vector<WordRange> words = {WordRange{0, (ALL_WORDS - 1) / stride + 1, stride}};
    // 0x40400000 is 3.0, which brings in quotients with a remainder; dividing by 1.0 never leaves
    // one.
    for (const SweepFunction& function :
         {PedalSweep(), RoundHalfUpSweep(), SteerSweep(WORD_ONE), SteerSweep(0x40400000)}) {
        const SweepResult result = RunSweep(function, words, 2);
        EXPECT_EQ(result.mismatchCount, 0u) << DescribeMismatches(function, result);
    }
}

} // namespace
