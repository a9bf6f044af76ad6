#include "ConversionReference.h"

// A real is held as sign * significand * 2^exponent with an integer
// significand; a rounding to single precision keeps the top 24 bits of the
// significand and looks at the bits below them, the way IEEE-754 binary32
// rounds: to nearest, ties to even, gradually into subnormals, and to
// infinity from (2^24 - 1/2) * 2^104 upward.

// The sweep calls these billions of times; folding every helper into them
// keeps the small records out of memory (GCC and Clang only).
#if defined(__GNUC__)
#define INLINE_HELPERS __attribute__((flatten))
#else
#define INLINE_HELPERS
#endif

namespace {

const int SINGLE_BITS = 24;
// Weight of the last significand bit of a subnormal, and of the largest
// finite single.
const int SMALLEST_LAST_BIT = -149;
const int LARGEST_LAST_BIT = 104;
const uint32_t HIDDEN_BIT = 0x800000u;
const uint32_t FRACTION_MASK = 0x7FFFFFu;
const uint64_t TOP_BIT_ONLY = 0x8000000000000000u;

// 1 / 1.27 in double, bit pattern 0x3FE93264C993264C: the 52 fraction bits
// with the hidden bit, and exponent field 1022, i.e. a factor 2^-1 for a
// significand read as 1.f, which is 2^-53 for the integer.
const uint64_t STEER_SCALE_BITS = 0x3FE93264C993264Cu;
const uint64_t STEER_SCALE_SIGNIFICAND = (STEER_SCALE_BITS & 0xFFFFFFFFFFFFFu) | (1ull << 52);
const int STEER_SCALE_EXPONENT = static_cast<int>((STEER_SCALE_BITS >> 52) & 0x7FF) - 1023 - 52;

struct Wide {
    uint64_t high;
    uint64_t low;
};

// A real: sign * significand * 2^exponent, or an infinity of that sign.
struct Real {
    uint32_t significand;
    int32_t exponent;
    bool negative;
    bool infinite;
};

int BitLength64(uint64_t value) {
#if defined(__GNUC__)
    return value == 0 ? 0 : 64 - __builtin_clzll(value);
#else
    int length = 0;
    for (int step = 32; step > 0; step /= 2) {
        if (value >> step) {
            value >>= step;
            length += step;
        }
    }
    return length + static_cast<int>(value);
#endif
}

int BitLength(Wide value) {
    return value.high ? 64 + BitLength64(value.high) : BitLength64(value.low);
}

// Whether any of bits 0 .. count-1 is set; count is 1..127.
bool AnyLowBit(Wide value, int count) {
    if (count < 64) {
        return (value.low & ((1ull << count) - 1)) != 0;
    }
    return value.low != 0 || (count > 64 && (value.high & ((1ull << (count - 64)) - 1)) != 0);
}

// count is 1..127.
uint64_t ShiftRight(Wide value, int count) {
    if (count < 64) {
        return (value.low >> count) | (value.high << (64 - count));
    }
    return value.high >> (count - 64);
}

// The full product of a 32-bit and a 64-bit integer.
Wide Multiply(uint32_t a, uint64_t b) {
    const uint64_t low = a * (b & 0xFFFFFFFFu);
    const uint64_t high = a * (b >> 32);
    Wide product;
    product.low = low + (high << 32);
    product.high = (high >> 32) + (product.low < low ? 1 : 0);
    return product;
}

Real Infinity(bool negative) {
    return Real{0, 0, negative, true};
}

// Rounds the real sign * n * 2^exponent to single precision. `inexact` says
// the true value lies a little above n * 2^exponent (less than 2^exponent
// above); callers pass it only with n at least 25 bits long, so it always
// falls below the rounding bit.
Real RoundToSingle(bool negative, uint64_t n, int exponent, bool inexact) {
    const int length = BitLength64(n);
    if (length == 0) {
        return Real{0, 0, negative, false};
    }
    int lastBit = exponent + length - SINGLE_BITS;
    if (lastBit < SMALLEST_LAST_BIT) {
        lastBit = SMALLEST_LAST_BIT;
    }
    uint64_t significand;
    if (lastBit <= exponent) {
        significand = n << (exponent - lastBit);
    } else {
        const int dropped = lastBit - exponent;
        if (dropped >= 64) {
            significand = 0; // the whole of n lies below half the last bit
        } else {
            significand = n >> dropped;
            const uint64_t rest = n & ((1ull << dropped) - 1);
            const uint64_t half = 1ull << (dropped - 1);
            // Written without branches: the rounding bits of neighbouring words
            // are as good as random.
            significand += (rest > half) | ((rest == half) & (inexact | (significand & 1u)));
            if (significand == (1ull << SINGLE_BITS)) {
                significand >>= 1;
                ++lastBit;
            }
        }
    }
    if (lastBit > LARGEST_LAST_BIT) {
        return Infinity(negative);
    }
    return Real{static_cast<uint32_t>(significand), lastBit, negative, false};
}

// A 128-bit n is first cut to 62 bits, the bits cut off kept as `inexact`.
Real RoundToSingle(bool negative, Wide n, int exponent) {
    const int keptBits = 62;
    const int cut = BitLength(n) - keptBits;
    if (cut <= 0) {
        return RoundToSingle(negative, n.low, exponent, false);
    }
    return RoundToSingle(negative, ShiftRight(n, cut), exponent + cut, AnyLowBit(n, cut));
}

Real RoundToSingle(Real x) {
    return x.infinite ? x : RoundToSingle(x.negative, x.significand, x.exponent, false);
}

// The single-precision formula applied to every bit pattern alike: the
// hidden bit is always there, so the word 0 is 2^-127.
Real DecodeWord(uint32_t word) {
    const int exponentField = static_cast<int>((word >> 23) & 0xFFu);
    return Real{(word & FRACTION_MASK) | HIDDEN_BIT, exponentField - 150, (word >> 31) != 0, false};
}

// A word read the IEEE way, for RoundHalfUp's argument. A NaN is flagged
// through `isNaN`.
Real SingleOfBits(uint32_t bits, bool* isNaN) {
    const bool negative = (bits >> 31) != 0;
    const int exponentField = static_cast<int>((bits >> 23) & 0xFFu);
    const uint32_t fraction = bits & FRACTION_MASK;
    *isNaN = exponentField == 0xFF && fraction != 0;
    if (exponentField == 0xFF) {
        return Infinity(negative);
    }
    if (exponentField == 0) {
        return Real{fraction, SMALLEST_LAST_BIT, negative, false};
    }
    return Real{fraction | HIDDEN_BIT, exponentField - 150, negative, false};
}

// The 64-bit two's-complement pattern of x truncated toward zero; outside the
// 64-bit range, and for infinities, only the top bit is set.
uint64_t TruncateToInt64Bits(Real x) {
    if (x.infinite) {
        return TOP_BIT_ONLY;
    }
    uint64_t magnitude;
    if (x.exponent >= 0) {
        if (BitLength64(x.significand) + x.exponent > 63) {
            return TOP_BIT_ONLY; // -2^63 itself lands here too, with the same bits
        }
        magnitude = static_cast<uint64_t>(x.significand) << x.exponent;
    } else {
        magnitude = -x.exponent >= 32 ? 0 : x.significand >> -x.exponent;
    }
    return x.negative ? 0 - magnitude : magnitude;
}

int32_t Low32Signed(uint64_t bits) {
    const int64_t low = static_cast<int64_t>(bits & 0xFFFFFFFFu);
    return static_cast<int32_t>(low >= 0x80000000LL ? low - 0x100000000LL : low);
}

int32_t Low8Signed(uint64_t bits) {
    const int32_t low = static_cast<int32_t>(bits & 0xFFu);
    return low >= 0x80 ? low - 0x100 : low;
}

// floor(x) when x - floor(x) < 1/2, else ceil(x): halves go up.
int32_t RoundHalfUpOf(Real x) {
    if (x.infinite || x.exponent >= 0) {
        return Low32Signed(TruncateToInt64Bits(x));
    }
    const int fractionBits = -x.exponent;
    uint32_t whole = 0;
    bool atLeastHalf = false;
    bool moreThanHalf = false;
    // A significand has 24 bits, so from 32 fraction bits on x is below 1/2.
    if (fractionBits < 32) {
        whole = x.significand >> fractionBits;
        const uint32_t fraction = x.significand & ((1u << fractionBits) - 1);
        const uint32_t half = 1u << (fractionBits - 1);
        atLeastHalf = fraction >= half;
        moreThanHalf = fraction > half;
    }
    // Above zero the ceil is taken from a half up; below zero x = -(whole +
    // fraction), whose floor is taken only for fractions above one half.
    const uint32_t magnitude = whole + (x.negative ? moreThanHalf : atLeastHalf);
    return Low32Signed(x.negative ? 0 - static_cast<uint64_t>(magnitude) : magnitude);
}

// a / d rounded to single; d is never zero or infinite (it is a decoded word).
Real DivideToSingle(Real a, Real d) {
    const bool negative = a.negative != d.negative;
    if (a.infinite) {
        return Infinity(negative);
    }
    if (a.significand == 0) {
        return Real{0, 0, negative, false};
    }
    // Both significands brought to 24 bits; 32 more bits of quotient then give
    // well over the 25 that the rounding needs, and the remainder tells
    // whether anything lies below them.
    uint64_t numerator = a.significand;
    int exponent = a.exponent;
    while (numerator < HIDDEN_BIT) {
        numerator <<= 1;
        --exponent;
    }
    const int extraBits = 32;
    numerator <<= extraBits;
    const uint64_t quotient = numerator / d.significand;
    const uint64_t remainder = numerator % d.significand;
    return RoundToSingle(negative, quotient, exponent - extraBits - d.exponent, remainder != 0);
}

Real MultiplyToSingle(Real a, uint64_t significand, int exponent) {
    if (a.infinite) {
        return a;
    }
    return RoundToSingle(a.negative, Multiply(a.significand, significand), a.exponent + exponent);
}

} // namespace

INLINE_HELPERS int32_t ReferenceRoundHalfUp(uint32_t floatBits) {
    bool isNaN = false;
    const Real x = SingleOfBits(floatBits, &isNaN);
    if (isNaN) {
        return Low32Signed(TOP_BIT_ONLY); // the floor branch, and floor(NaN) is NaN
    }
    return RoundHalfUpOf(x);
}

INLINE_HELPERS int32_t ReferencePedalPercent(uint32_t word) {
    const uint64_t percentFactor = 100;
    const Real decoded = DecodeWord(word);
    // 24 bits times 100 fit in 64 easily.
    const Real percent = RoundToSingle(decoded.negative, decoded.significand * percentFactor,
                                       decoded.exponent, false);
    return RoundHalfUpOf(percent);
}

INLINE_HELPERS int32_t ReferenceSteerPercent(uint32_t steeringWord, uint32_t divisorWord) {
    const Real steering = RoundToSingle(DecodeWord(steeringWord));
    const Real divisor = DecodeWord(divisorWord);
    const Real ratio = DivideToSingle(steering, divisor);
    const Real scaled = MultiplyToSingle(ratio, STEER_SCALE_SIGNIFICAND, STEER_SCALE_EXPONENT);
    return Low8Signed(TruncateToInt64Bits(scaled));
}
