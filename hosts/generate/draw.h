// The numbers and values a generated list is drawn from: the same for a
// seed on every target and with every standard library.
#pragma once

#include <cstdint>

// SplitMix64: a generator written out here, so that every target and every
// standard library gives the same numbers for a seed.
class Numbers {
public:
    explicit Numbers(uint64_t seed) : state_(seed) {}
    uint64_t next()
    {
        uint64_t z = (state_ += 0x9e3779b97f4a7c15u);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
        return z ^ (z >> 31);
    }
    uint64_t below(uint64_t limit) { return next() % limit; }

private:
    uint64_t state_;
};

// A float's (`single`) or double's bits, of one of the classes drawn
// alike: any normal value, one that "%f" shows with digits, a subnormal,
// +0 or -0, an infinity, a quiet NaN with any payload, a signalling NaN,
// and a value one ulp beside a short decimal.
uint64_t draw_value(Numbers &numbers, bool single);

// An integer of `bits` bits (8 to 64), its two's complement bits: 0, the
// lowest and the highest signed value, all ones (-1, the highest unsigned
// value), a small value of either sign, or any bits.
uint64_t draw_integer(Numbers &numbers, int bits);

// The bits of a wider binary format, up to 128 (`high` the bits above the
// low 64): `exponent` and `fraction` bits, and an explicit integer bit
// (the x87 80-bit format) or not. The classes are draw_value's, with a
// value near 1 in place of the one beside a short decimal.
struct WideBits {
    uint64_t high, low;
};
WideBits draw_wide(Numbers &numbers, int exponent, int fraction, bool integer_bit);
