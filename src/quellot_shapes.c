/* The shapes library: every export of quellot_shapes_table.h, each printing
 * the bits of every value it received with one printf. Written in C, which
 * has the complex types and _Float16 that C++ lacks; only C headers, so the
 * exports call the runtime's own printf. */
#include <float.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "quellot_shapes.h"

#if defined(_WIN32)
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}
#endif

/* A value's bits are read from its memory as integers, so that no register
 * or instruction that could quiet a signalling NaN touches it. The empty asm
 * tells the compiler that the memory may have changed: it must read it, and
 * cannot copy the value as a float (32-bit x86 GCC would move it with an x87
 * load and store otherwise). */
#define QUELLOT_SHAPES_SETTLE(value) __asm__("" : "+m"(*(value)))

static unsigned bits_float(float *value)
{
    QUELLOT_SHAPES_SETTLE(value);
    uint32_t bits;
    memcpy(&bits, value, sizeof bits);
    return bits;
}

/* A 64-bit value as two 32-bit halves, high first: "%08x%08x" is a format
 * that every msvcrt.dll's printf takes, where a 64-bit conversion is not. */
struct halves {
    unsigned high;
    unsigned low;
};

static struct halves halves_of(uint64_t bits)
{
    struct halves halves = {(unsigned)(bits >> 32), (unsigned)(bits & 0xffffffffu)};
    return halves;
}

static struct halves bits_double(double *value)
{
    QUELLOT_SHAPES_SETTLE(value);
    uint64_t bits;
    memcpy(&bits, value, sizeof bits);
    return halves_of(bits);
}

/* The fields of the wider formats, as text: up to 32 digits. */
struct digits {
    char text[33];
};

/* `count` hex digits of the number high:low (low holds the last 16). */
static struct digits hex_digits(uint64_t high, uint64_t low, int count)
{
    static const char hex[] = "0123456789abcdef";
    struct digits digits;
    for (int i = 0; i < count; ++i) {
        const int shift = 4 * (count - 1 - i);
        const uint64_t word = shift >= 64 ? high : low;
        digits.text[i] = hex[(word >> (shift % 64)) & 0xf];
    }
    digits.text[count] = '\0';
    return digits;
}

#if QUELLOT_SHAPES_LONG_DOUBLE
/* A long double's significant bits, most significant first (see the header);
 * padding bytes, whose contents are undefined, are left out. */
static struct digits bits_long_double(long double *value)
{
    QUELLOT_SHAPES_SETTLE(value);
    unsigned char bytes[sizeof *value];
    memcpy(bytes, value, sizeof bytes);
    uint64_t first = 0;
#if LDBL_MANT_DIG == 53
    memcpy(&first, bytes, 8);
    return hex_digits(0, first, 16);
#elif LDBL_MANT_DIG == 64
    uint16_t exponent;
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    /* m68k: sign and exponent, 16 bits of padding, the significand. */
    memcpy(&exponent, bytes, 2);
    memcpy(&first, bytes + 4, 8);
#else
    /* x87: the significand, then sign and exponent, then padding. */
    memcpy(&first, bytes, 8);
    memcpy(&exponent, bytes + 8, 2);
#endif
    return hex_digits(exponent, first, 20);
#elif LDBL_MANT_DIG == 106
    uint64_t second = 0;
    /* IBM double-double: the high double, then the low one. */
    memcpy(&first, bytes, 8);
    memcpy(&second, bytes + 8, 8);
    return hex_digits(first, second, 32);
#else
    uint64_t second = 0;
    memcpy(&first, bytes, 8);
    memcpy(&second, bytes + 8, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return hex_digits(first, second, 32);
#else
    return hex_digits(second, first, 32);
#endif
#endif
}
#endif

#if QUELLOT_SHAPES_FLOAT128
static struct digits bits_float128(quellot_float128 *value)
{
    QUELLOT_SHAPES_SETTLE(value);
    unsigned char bytes[16];
    memcpy(bytes, value, sizeof bytes);
    uint64_t first = 0, second = 0;
    memcpy(&first, bytes, 8);
    memcpy(&second, bytes + 8, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return hex_digits(first, second, 32);
#else
    return hex_digits(second, first, 32);
#endif
}
#endif

#if QUELLOT_SHAPES_FLOAT16
static unsigned bits_float16(quellot_float16 *value)
{
    QUELLOT_SHAPES_SETTLE(value);
    uint16_t bits;
    memcpy(&bits, value, sizeof bits);
    return bits;
}
#endif

#if QUELLOT_SHAPES_COMPLEX
/* A complex value's parts: part 0 real, 1 imaginary. */
static unsigned part_float(quellot_complex_float *value, int part)
{
    QUELLOT_SHAPES_SETTLE(value);
    uint32_t bits;
    memcpy(&bits, (unsigned char *)value + 4 * part, sizeof bits);
    return bits;
}

static struct halves part_double(quellot_complex_double *value, int part)
{
    QUELLOT_SHAPES_SETTLE(value);
    uint64_t bits;
    memcpy(&bits, (unsigned char *)value + 8 * part, sizeof bits);
    return halves_of(bits);
}
#endif

/* Each scalar kind's printed field: its format, and printf's arguments for
 * the value `lv`, each after a comma. */
#define FORMAT_f " %08x"
#define FORMAT_d " %08x%08x"
#define FORMAT_i8 " %02x"
#define FORMAT_u8 " %02x"
#define FORMAT_i16 " %04x"
#define FORMAT_i32 " %08x"
#define FORMAT_i64 " %08x%08x"
#define FORMAT_p " %08x%08x"
#define FORMAT_ld " %s"
#define FORMAT_f128 " %s"
#define FORMAT_f16 " %04x"
#define FORMAT_cf " %08x %08x"
#define FORMAT_cd " %08x%08x %08x%08x"
#define ARGUMENTS_f(lv) , bits_float(&(lv))
#define ARGUMENTS_d(lv) , bits_double(&(lv)).high, bits_double(&(lv)).low
#define ARGUMENTS_i8(lv) , (unsigned)(uint8_t)(lv)
#define ARGUMENTS_u8(lv) , (unsigned)(lv)
#define ARGUMENTS_i16(lv) , (unsigned)(uint16_t)(lv)
#define ARGUMENTS_i32(lv) , (unsigned)(uint32_t)(lv)
#define ARGUMENTS_i64(lv) , halves_of((uint64_t)(lv)).high, halves_of((uint64_t)(lv)).low
#define ARGUMENTS_p(lv) , halves_of((uint64_t)(uintptr_t)(lv)).high, halves_of((uint64_t)(uintptr_t)(lv)).low
#define ARGUMENTS_ld(lv) , bits_long_double(&(lv)).text
#define ARGUMENTS_f128(lv) , bits_float128(&(lv)).text
#define ARGUMENTS_f16(lv) , bits_float16(&(lv))
#define ARGUMENTS_cf(lv) , part_float(&(lv), 0), part_float(&(lv), 1)
#define ARGUMENTS_cd(lv) \
    , part_double(&(lv), 0).high, part_double(&(lv), 0).low, part_double(&(lv), 1).high, part_double(&(lv), 1).low

/* The same for a value of any kind, and for a table entry's arguments. */
#define FIELD_FORMAT(s, v, member, n) FORMAT_##s
#define FIELD_ARGUMENTS(s, v, member, n) ARGUMENTS_##s(v member)
#define FORMAT_OF(k, n) QUELLOT_SHAPES_FIELDS_##k(FIELD_FORMAT, ~)
#define ARGUMENTS_OF(k, n) QUELLOT_SHAPES_FIELDS_##k(FIELD_ARGUMENTS, a##n)
#define FORMATS(...) QUELLOT_SHAPES_EACH(FORMAT_OF, QUELLOT_SHAPES_NOTHING, __VA_ARGS__)
#define ARGUMENTS(...) QUELLOT_SHAPES_EACH(ARGUMENTS_OF, QUELLOT_SHAPES_NOTHING, __VA_ARGS__)

/* A value built from its fields' bits: a return_ export's b0, b1, ... and a
 * callback export's a0_0, a0_1, ..., whose values are a0, a1, ... */
#define RETURN_FIELD(s, v, member, n) memcpy(&(v member), &b##n, sizeof(v member));
/* A return_ export prints the bits it was given, not the value it built:
 * a value whose address is not taken is built in the place it is returned
 * from. Otherwise 32-bit x86 GCC copies a struct of one float or one double
 * there with an x87 load and store, which quiet a signalling NaN. */
#define BITS_ARGUMENTS_f(bits) , (unsigned)(bits)
#define BITS_ARGUMENTS_d(bits) , halves_of(bits).high, halves_of(bits).low
#define BITS_ARGUMENTS_i32(bits) , (unsigned)(uint32_t)(bits)
#define RETURN_ARGUMENTS(s, v, member, n) BITS_ARGUMENTS_##s(b##n)
#define CALLBACK_FIELD(s, v, member, n) memcpy(&(a##v member), &a##v##_##n, sizeof(a##v member));
#define CALLBACK_VALUE(k, n) \
    QUELLOT_SHAPES_TYPE_##k a##n; \
    QUELLOT_SHAPES_FIELDS_##k(CALLBACK_FIELD, n)
#define CALLBACK_VALUES(...) QUELLOT_SHAPES_EACH(CALLBACK_VALUE, QUELLOT_SHAPES_NOTHING, __VA_ARGS__)
#define NAME_OF(k, n) a##n
#define NAMES(...) QUELLOT_SHAPES_EACH(NAME_OF, QUELLOT_SHAPES_COMMA, __VA_ARGS__)

#define QUELLOT_SHAPE(name, kinds) \
    QUELLOT_SHAPES_API void QUELLOT_SHAPES_CALL name(QUELLOT_SHAPES_PARAMS kinds) \
    { \
        printf(#name " =>" FORMATS kinds "\n" ARGUMENTS kinds); \
    }

/* A return_ export returns its value as QUELLOT_SHAPES_RETURN_TYPE_kind:
 * the value itself, or the integer that carries it in EAX (EDX:EAX). */
#if defined(_WIN32) && defined(__i386__)
#define CARRIED_sf(value) carried_float1(&(value))
#define CARRIED_sd(value) carried_double1(&(value))

static uint32_t carried_float1(struct quellot_float1 *value)
{
    uint32_t bits;
    memcpy(&bits, value, sizeof bits);
    return bits;
}

static uint64_t carried_double1(struct quellot_double1 *value)
{
    uint64_t bits;
    memcpy(&bits, value, sizeof bits);
    return bits;
}
#else
#define CARRIED_sf(value) value
#define CARRIED_sd(value) value
#endif
#define CARRIED_f(value) value
#define CARRIED_d(value) value
#define CARRIED_sff(value) value
#define CARRIED_sfff(value) value
#define CARRIED_sffff(value) value
#define CARRIED_sdd(value) value
#define CARRIED_sddd(value) value
#define CARRIED_sdddd(value) value
#define CARRIED_sfi(value) value
#define CARRIED_sif(value) value
#define CARRIED_sfd(value) value
#define CARRIED_sfsff(value) value

#define QUELLOT_SHAPE_RETURN(name, kind, echo) \
    QUELLOT_SHAPES_API QUELLOT_SHAPES_RETURN_TYPE_##kind QUELLOT_SHAPES_CALL name(QUELLOT_SHAPES_RETURN_BITS(kind)) \
    { \
        QUELLOT_SHAPES_TYPE_##kind value; \
        QUELLOT_SHAPES_FIELDS_##kind(RETURN_FIELD, value) \
        printf(#name " =>" FORMAT_OF(kind, ~) "\n" QUELLOT_SHAPES_FIELDS_##kind(RETURN_ARGUMENTS, ~)); \
        return CARRIED_##kind(value); \
    }

#define QUELLOT_SHAPE_CALLBACK(name, kind, kinds, echo) \
    QUELLOT_SHAPES_API void QUELLOT_SHAPES_CALL name(QUELLOT_SHAPES_TYPE_##kind (*callback)(QUELLOT_SHAPES_TYPES kinds) \
        QUELLOT_SHAPES_BITS kinds) \
    { \
        CALLBACK_VALUES kinds \
        QUELLOT_SHAPES_TYPE_##kind returned = callback(NAMES kinds); \
        printf(#name " =>" FORMATS kinds " =>" FORMAT_OF(kind, ~) "\n" ARGUMENTS kinds \
            QUELLOT_SHAPES_FIELDS_##kind(FIELD_ARGUMENTS, returned)); \
    }

/* The variadic export: its line is built in a buffer and written with one
 * printf like every other. At most 12 values of at most 16 digits. */
#define QUELLOT_SHAPE_VARIADIC(name) \
    QUELLOT_SHAPES_API void QUELLOT_SHAPES_CALL name(const char *types, ...) \
    { \
        va_list values; \
        va_start(values, types); \
        char line[12 * 17 + 3]; \
        variadic_fields(types, values, line); \
        va_end(values); \
        printf(#name " => %s%s\n", types, line); \
    }

/* A variadic double's bits. On 32-bit x86 and m68k, va_arg would copy a
 * double through the FPU, whose load quiets a signalling NaN; there a double
 * takes the same 8 bytes of the argument area as a 64-bit integer, which are
 * read instead. */
static uint64_t variadic_double(va_list *values)
{
#if defined(__i386__) || defined(__m68k__)
    return va_arg(*values, uint64_t);
#else
    double value = va_arg(*values, double);
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    return bits;
#endif
}

static void variadic_fields(const char *types, va_list values, char *line)
{
    va_list copy;
    va_copy(copy, values);
    char *out = line;
    for (int i = 0; types[i] != '\0'; ++i) {
        uint64_t bits = 0;
        int digits = 16;
        const char type = i < 12 ? types[i] : '?';
        if (type == 'd' || type == 'f') {
            bits = variadic_double(&copy);
        } else if (type == 'i') {
            bits = (uint32_t)va_arg(copy, int32_t);
            digits = 8;
        } else if (type == 'l') {
            bits = (uint64_t)va_arg(copy, int64_t);
        } else if (type == 'p') {
            bits = (uint64_t)(uintptr_t)va_arg(copy, const void *);
        } else {
            memcpy(out, " ?", 3);
            va_end(copy);
            return;
        }
        *out++ = ' ';
        const struct digits text = hex_digits(0, bits, digits);
        memcpy(out, text.text, (size_t)digits);
        out += digits;
    }
    *out = '\0';
    va_end(copy);
}

#include "quellot_shapes_table.h"
