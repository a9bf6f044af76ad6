// The game's input words to whole percent, by the game's own single-precision
// rules, so that the HUD shows exactly the digits the game would.

#include "gamelink/InputConversion.h"

#include "common/SingleRounding.h"

#include <cmath>
#include <cstring>
#include <limits>

// Every step below is done in double and rounded to single by hand, so the
// digits come out the same whatever the x87 precision mode, the optimiser or
// the compiler's use of excess precision. Doubles hold every intermediate here
// exactly or with enough guard bits that the final rounding to single is the
// one a single-precision unit would make.

namespace {

const int64_t OUT_OF_RANGE_INTEGER = std::numeric_limits<int64_t>::min();

// The double nearest to 1 / 1.27, bit pattern 0x3FE93264C993264C: the game
// scales its steering range of 127 to 100 percent with it.
const double STEER_SCALE = 0.7874015748031495;

// Truncation toward zero with the out-of-range answer that the x87 store
// gives: only the top bit set.
int64_t TruncateToInt64(double x) {
    const double twoTo63 = 9223372036854775808.0;
    // -2^63 itself would truncate to the same answer.
    if (std::fabs(x) < twoTo63) {
        return static_cast<int64_t>(x);
    }
    return OUT_OF_RANGE_INTEGER;
}

int32_t Low32Bits(int64_t value) {
    const int64_t low = static_cast<int64_t>(static_cast<uint64_t>(value) & 0xFFFFFFFFu);
    return static_cast<int32_t>(low >= 0x80000000LL ? low - 0x100000000LL : low);
}

int32_t Low8BitsSigned(int64_t value) {
    const int32_t low = static_cast<int32_t>(static_cast<uint64_t>(value) & 0xFFu);
    return low >= 0x80 ? low - 0x100 : low;
}

} // namespace

double DecodeFloatWord(uint32_t word) {
    // sign * (m | 2^23) * 2^(e - 150) for every e in 0..255 is a normal double:
    // its exponent field is e + 896 and its fraction is the word's 23 bits.
    const uint64_t sign = static_cast<uint64_t>(word >> 31) << 63;
    const uint64_t exponent = static_cast<uint64_t>(((word >> 23) & 0xFFu) + 896u) << 52;
    const uint64_t fraction = static_cast<uint64_t>(word & 0x7FFFFFu) << 29;
    const uint64_t bits = sign | exponent | fraction;
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

int32_t RoundHalfUp(float x) {
    const double value = x;
    const double whole = std::floor(value);
    // value - whole is exact in double for every single.
    const double chosen = (value - whole < 0.5) ? whole : std::ceil(value);
    return Low32Bits(TruncateToInt64(chosen));
}

int32_t PedalPercent(uint32_t word) {
    // A 24-bit significand times 100 is exact in double.
    const float percent = RoundToSingle(DecodeFloatWord(word) * 100.0);
    return RoundHalfUp(percent);
}

int32_t SteerPercent(uint32_t steeringWord, uint32_t divisorWord) {
    const float steering = RoundToSingle(DecodeFloatWord(steeringWord));
    const double divisor = DecodeFloatWord(divisorWord);
    const float ratio = RoundToSingle(steering / divisor);
    const float scaled = RoundToSingle(static_cast<double>(ratio) * STEER_SCALE);
    return Low8BitsSigned(TruncateToInt64(scaled));
}
