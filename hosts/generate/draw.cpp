/*
 * Draws the bit patterns of floating-point values and integers from a Numbers generator, choosing
 * one class of value at random for each draw. draw_value builds float or double bits from a
 * Format's field widths. draw_integer masks a value to a width. draw_wide assembles formats of up
 * to 128 bits in a WideBits pair, using placed and |. The float functions take their sign and
 * fraction draws before choosing a class, so every class consumes those numbers in the same order.
 */
#include "draw.h"

#include <bit>
#include <charconv>
#include <string>

namespace {

struct Format {
    int fraction_bits, exponent_bits;
    uint64_t field(int bits) const { return (uint64_t{1} << bits) - 1; }
    uint64_t sign() const { return uint64_t{1} << (fraction_bits + exponent_bits); }
    uint64_t exponent_max() const { return field(exponent_bits); }
};

// `value` shifted left by `at` (0 to 127) into a 128-bit pair.
WideBits placed(uint64_t value, int at)
{
    if (at >= 64) return {value << (at - 64), 0};
    // at == 0 is handled on its own because shifting a 64-bit value by 64 is undefined; for at 10,
    // high gets the top 10 bits of value.
    return {at == 0 ? 0 : value >> (64 - at), value << at};
}

WideBits operator|(WideBits a, WideBits b)
{
    return {a.high | b.high, a.low | b.low};
}

} // namespace

uint64_t draw_value(Numbers &numbers, bool single)
{
    const Format f = single ? Format{23, 8} : Format{52, 11};
    const uint64_t sign = numbers.below(2) != 0 ? f.sign() : 0;
    const uint64_t fraction = numbers.next() & f.field(f.fraction_bits);
    const uint64_t quiet = uint64_t{1} << (f.fraction_bits - 1);
    const uint64_t all_ones = f.exponent_max() << f.fraction_bits;
    switch (numbers.below(8)) {
    case 0: // any normal value
        // below(exponent_max - 1) + 1 gives biased exponents 1 to exponent_max - 1 (1 to 254 for
        // float), which leaves out zeros, subnormals, infinities and NaNs.
        return sign | (1 + numbers.below(f.exponent_max() - 1)) << f.fraction_bits | fraction;
    case 1: // a normal value that "%f" shows with digits
    {
        const uint64_t bias = f.field(f.exponent_bits - 1);
        // bias is 127 for float and 1023 for double, so magnitudes run from about 2^-20 to 2^29.
        return sign | (bias - 20 + numbers.below(50)) << f.fraction_bits | fraction;
    }
    case 2: // subnormal
        return sign | (fraction != 0 ? fraction : 1);
    case 3: return sign;            // +0 and -0
    case 4: return sign | all_ones; // the infinities
    case 5: return sign | all_ones | quiet | fraction; // quiet NaN, any payload
    case 6: // signalling NaN, a payload not zero
    {
        // Clearing the quiet bit makes the NaN signalling; a payload of 0 would make an infinity,
        // so it becomes 1.
        const uint64_t payload = fraction & (quiet - 1);
        return sign | all_ones | (payload != 0 ? payload : 1);
    }
    default: // one ulp beside a short decimal
    {
        // (One number at a time: the operands of + are taken in no set order.)
        const uint64_t digits = 1 + numbers.below(9999);
        const int exponent = static_cast<int>(numbers.below(61)) - 30;
        const std::string text = std::to_string(digits) + "e" + std::to_string(exponent);
        uint64_t bits = 0;
        if (single) {
            float parsed = 0;
            std::from_chars(text.data(), text.data() + text.size(), parsed);
            bits = std::bit_cast<uint32_t>(parsed);
        } else {
            double parsed = 0;
            std::from_chars(text.data(), text.data() + text.size(), parsed);
            bits = std::bit_cast<uint64_t>(parsed);
        }
        // below(2) is evaluated before bits is tested, so this class always takes the same count
        // of numbers; a zero result steps up, since bits - 1 would wrap.
        return sign | (numbers.below(2) != 0 || bits == 0 ? bits + 1 : bits - 1);
    }
    }
}

uint64_t draw_integer(Numbers &numbers, int bits)
{
    const uint64_t mask = bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
    const uint64_t lowest = uint64_t{1} << (bits - 1);
    switch (numbers.below(6)) {
    case 0: return 0;
    case 1: return lowest;
    case 2: return lowest - 1;
    case 3: return mask;
    // The unsigned difference wraps for negative values, and the mask keeps its two's complement:
    // a draw of 999 gives -1, which is 0xff at 8 bits.
    case 4: return (numbers.below(2001) - 1000) & mask; // -1000 to 1000
    default: return numbers.next() & mask;
    }
}

WideBits draw_wide(Numbers &numbers, int exponent, int fraction, bool integer_bit)
{
    const int width = fraction + (integer_bit ? 1 : 0);
    const uint64_t exponent_max = (uint64_t{1} << exponent) - 1;
    const WideBits sign = numbers.below(2) != 0 ? placed(1, width + exponent) : WideBits{0, 0};
    // Any fraction: the low 64 bits, and those above them.
    WideBits any = {numbers.next(), numbers.next()};
    // Keeps only the fraction's bits: for 112 the high word keeps 48 bits; for 63 (x87) the low
    // word keeps 63 and the high word is cleared.
    any = fraction >= 64 ? WideBits{any.high & ((uint64_t{1} << (fraction - 64)) - 1), any.low}
                         : WideBits{0, any.low & ((uint64_t{1} << fraction) - 1)};
    const WideBits one = integer_bit ? placed(1, fraction) : WideBits{0, 0};
    const WideBits quiet = placed(1, fraction - 1);
    const WideBits all_ones = placed(exponent_max, width) | one;
    const auto normal = [&](uint64_t biased) { return sign | placed(biased, width) | one | any; };
    // Case 1 has no label here, so draws of 1 and 7 both give a value near 1.
    switch (numbers.below(8)) {
    case 0: return normal(1 + numbers.below(exponent_max - 1));
    case 2: // subnormal
        return sign | (any.high != 0 || any.low != 0 ? any : WideBits{0, 1});
    case 3: return sign;
    case 4: return sign | all_ones;
    case 5: return sign | all_ones | quiet | any;
    case 6: // signalling NaN, a payload not zero
    {
        WideBits payload = any;
        // The quiet bit lies in the high word when fraction - 1 is 64 or more (111 for binary128),
        // and in the low word otherwise.
        if (fraction - 1 >= 64) payload.high &= ~quiet.high;
        else payload.low &= ~quiet.low;
        return sign | all_ones | (payload.high != 0 || payload.low != 0 ? payload : WideBits{0, 1});
    }
    default: // near 1
        // exponent_max >> 1 is the bias, 16383 for a 15-bit exponent, so exponents run from bias -
        // 20 to bias + 29.
        return normal((exponent_max >> 1) - 20 + numbers.below(50));
    }
}
