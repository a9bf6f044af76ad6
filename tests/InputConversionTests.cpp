/*
 * Checks the conversion of raw 32-bit float words into whole percentages for pedals and steering,
 * along with the decoding and rounding beneath it. The cases sit in tables that one function runs
 * through, so the same expectations can be applied again under another floating-point mode. Many
 * rows cover overflow, infinities and narrowing, where the exact result depends on the order of
 * the steps.
 */
#include "gamelink/InputConversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "X87Precision.h"

namespace {

// Copies the bits instead of converting the value: WordOf(1.0f) is 0x3F800000, not 1.
uint32_t WordOf(float value) {
    uint32_t word;
    std::memcpy(&word, &value, sizeof word);
    return word;
}

const uint32_t WORD_ONE = 0x3F800000;
const uint32_t SIGN_ONLY = 0x80000000;
const uint32_t EXPONENT_255 = 0x7F800000;

struct DecodeCase {
    uint32_t word;
    // A double, since 2^128 is too large for a finite float.
    double expected;
};

// Exponent fields 0 and 255 get no special meaning: the implicit leading 1 and the bias of 127
// apply to them too, so word 0 is 2^-127 and not zero. 0xC2BE0000 has exponent field 133, giving
// -(1.484375 * 2^6) = -95.
const DecodeCase DECODE_CASES[] = {
    {0x00000000, std::ldexp(1.0, -127)},
    {SIGN_ONLY, -std::ldexp(1.0, -127)},
    {0x00000001, std::ldexp(1.0 + std::ldexp(1.0, -23), -127)},
    {EXPONENT_255, std::ldexp(1.0, 128)},
    {0xFFFFFFFF, -std::ldexp(2.0 - std::ldexp(1.0, -23), 128)},
    {WORD_ONE, 1.0},
    {0xC2BE0000, -95.0},
    {0x3DCCCCCD, static_cast<double>(0.1f)},
};

struct PedalCase {
    const char* what;
    uint32_t word;
    int32_t expected;
};

// The last row stores 42949672, the nearest single. Times 100 that is 4294967200, which rounds to
// 2^32 in single precision, and its low 32 bits are 0.
const PedalCase PEDAL_CASES[] = {
    {"full", WORD_ONE, 100},
    {"half", WordOf(0.5f), 50},
    {"word 0 decodes to 2^-127", 0x00000000, 0},
    {"sign bit alone", SIGN_ONLY, 0},
    {"0.005 rounds to exactly one half in single, then up", WordOf(0.005f), 1},
    {"0.995", WordOf(0.995f), 100},
    {"0.99", WordOf(0.99f), 99},
    {"reverse full", WordOf(-1.0f), -100},
    {"exponent 255: product infinite", EXPONENT_255, 0},
    {"0.82", WordOf(0.82f), 82},
    {"tiny negative rounds to 0", WordOf(-0.001f), 0},
    {"-0.005 is a half going up", WordOf(-0.005f), 0},
    {"above full", WordOf(2.5f), 250},
    {"beyond 32 bits keeps the low bits", WordOf(4.294967296e7f), 0},
};

struct SteerCase {
    const char* what;
    uint32_t steering;
    uint32_t divisor;
    int32_t expected;
};

// The quotient is scaled so that 127 gives 100, loses its fraction towards zero, and keeps 8
// signed bits: 165 gives 129.9, then 129, then 129 - 256 = -127. A divisor word of 0 decodes to
// 2^-127, so 0x20000000, which is 2^-63, yields a quotient of 2^64 and the result is 0.
const SteerCase STEER_CASES[] = {
    {"127 is full right", WordOf(127.0f), WORD_ONE, 100},
    {"128", WordOf(128.0f), WORD_ONE, 100},
    {"126", WordOf(126.0f), WORD_ONE, 99},
    {"-127 is full left", WordOf(-127.0f), WORD_ONE, -100},
    {"63.5", WordOf(63.5f), WORD_ONE, 50},
    {"31.75", WordOf(31.75f), WORD_ONE, 25},
    {"1.27", WordOf(1.27f), WORD_ONE, 1},
    {"162", WordOf(162.0f), WORD_ONE, 127},
    {"165 narrows 129 to 8 bits", WordOf(165.0f), WORD_ONE, -127},
    {"300 narrows 236", WordOf(300.0f), WORD_ONE, -20},
    {"1", WordOf(1.0f), WORD_ONE, 0},
    {"the Overview's -47.5", WordOf(-47.5f), WORD_ONE, -37},
    {"divided before scaling", WordOf(-95.0f), WordOf(2.0f), -37},
    {"divisor 0 with exponent field 64 overflows", 0x20000000, 0x00000000, 0},
    {"divisor 0 with a full lock overflows", WordOf(127.0f), 0x00000000, 0},
    {"steering infinite", EXPONENT_255, WORD_ONE, 0},
    {"negative divisor mirrors", WordOf(63.5f), WordOf(-1.0f), -50},
};

struct RoundCase {
    float x;
    int32_t expected;
};

// Halves go up, not away from zero, so -2.5 gives -2. Larger results keep their low 32 bits as a
// signed number: 2^31 becomes the int32 minimum.
const RoundCase ROUND_CASES[] = {
    {-2.5f, -2},
    {2.5f, 3},
    {-0.1f, 0},
    {-0.5f, 0},
    {0.49f, 0},
    {0.5f, 1},
    {-1.5f, -1},
    {99.5f, 100},
    {std::numeric_limits<float>::infinity(), 0},
    {-std::numeric_limits<float>::infinity(), 0},
    {std::numeric_limits<float>::quiet_NaN(), 0},
    {1e19f, 0},
    {-1e19f, 0},
    {2147483648.0f, std::numeric_limits<int32_t>::min()},
    {4294967296.0f, 0},
    {-4294967296.0f - 512.0f, -512},
};

// Runs every table and returns how many cases failed, so the same check can
// be repeated under another floating-point mode.
void ExpectAllTables() {
    // EXPECT_EQ does not stop the run, so one failing row hides no later one. On doubles it
    // compares exactly.
    for (const DecodeCase& c : DECODE_CASES) {
        EXPECT_EQ(DecodeFloatWord(c.word), c.expected) << std::hex << "word 0x" << c.word;
    }
    for (const PedalCase& c : PEDAL_CASES) {
        EXPECT_EQ(PedalPercent(c.word), c.expected) << c.what;
    }
    for (const SteerCase& c : STEER_CASES) {
        EXPECT_EQ(SteerPercent(c.steering, c.divisor), c.expected) << c.what;
    }
    for (const RoundCase& c : ROUND_CASES) {
        EXPECT_EQ(RoundHalfUp(c.x), c.expected) << "x = " << c.x;
    }
}

TEST(InputConversion, MatchesTheTables) {
    ExpectAllTables();
}

#ifdef _WIN32
TEST(InputConversion, SameDigitsWithTheX87InSinglePrecision) {
    // The tables are filled before any test runs, so only the conversions and comparisons happen
    // inside this call.
    WithX87InSinglePrecision(ExpectAllTables);
}
#endif

} // namespace
